// Parsing speed of typical URLs, and of the slower paths: relative resolution, IPv6,
// IDNA domains and percent-encoding.

#include <benchmark/benchmark.h>

#include <string_view>

#include "url/url.hpp"

namespace {

void parse_one(benchmark::State& state, std::string_view input) {
  for (auto _ : state) {
    auto url = quelt::url::parse(input);
    benchmark::DoNotOptimize(url);
  }
}

void BM_PanelUrl(benchmark::State& state) { parse_one(state, "https://app.quelt.io/app/plotmark?standalone=1"); }
BENCHMARK(BM_PanelUrl);

void BM_PanelUrlHref(benchmark::State& state) {
  for (auto _ : state) {
    auto url = quelt::url::parse("https://app.quelt.io/app/plotmark?standalone=1");
    benchmark::DoNotOptimize(url->href());
  }
}
BENCHMARK(BM_PanelUrlHref);

void BM_LongerHttps(benchmark::State& state) {
  parse_one(state, "https://user:secret@www.example.com:8443/a/b/../c/./d/index.html?x=1&y=two#section-3");
}
BENCHMARK(BM_LongerHttps);

void BM_Relative(benchmark::State& state) {
  auto base = quelt::url::parse("https://app.quelt.io/app/plotmark?standalone=1");
  for (auto _ : state) {
    auto url = quelt::url::parse("../assets/img/logo.png?v=3", *base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Relative);

void BM_Ipv6(benchmark::State& state) { parse_one(state, "http://[2001:db8:0:0:1:0:0:1]:8080/"); }
BENCHMARK(BM_Ipv6);

void BM_IdnaDomain(benchmark::State& state) { parse_one(state, "https://b\xc3\xbc" "cher.example/"); }
BENCHMARK(BM_IdnaDomain);

void BM_PercentEncoding(benchmark::State& state) {
  parse_one(state, "http://h/p\xc3\xa4th with spaces/\"q\"?a b=\xc3\xbc#f g");
}
BENCHMARK(BM_PercentEncoding);

void BM_File(benchmark::State& state) { parse_one(state, "file:///C:/Users/someone/Documents/file.txt"); }
BENCHMARK(BM_File);

}  // namespace
