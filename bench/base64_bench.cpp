// Decoding speed of one 1 MiB base64 chunk, next to a memcpy of the same bytes. Throughput is
// reported as bytes of base64 text per second.
#include "update/base64.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;

std::string make_chunk(std::size_t line_length) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string text;
  text.reserve(kChunk);
  while (text.size() < kChunk) {
    text.push_back(alphabet[rng() % 64]);
    if (line_length != 0 && text.size() % (line_length + 1) == line_length) text.push_back('\n');
  }
  text.resize(kChunk);
  return text;
}

void BM_DecodeChunk(benchmark::State& state) {
  const std::string text = make_chunk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto bytes = quelt::update::decode_base64(text);
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}
// 0: one unbroken run; 76: MIME line breaks.
BENCHMARK(BM_DecodeChunk)->Arg(0)->Arg(76);

void BM_MemcpyChunk(benchmark::State& state) {
  const std::string text = make_chunk(0);
  std::vector<char> out(kChunk);
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), kChunk);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_MemcpyChunk);

}  // namespace
