// Decoding speed of one 1 MiB base64 chunk, next to a memcpy of the same bytes. Throughput is
// reported as bytes of base64 text per second.
#include "update/base64.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quelt::update::Base64Decoder;

constexpr std::size_t kChunk = 1 << 20;

// Random symbols with a line break after every line_length of them (none when 0).
std::string make_chunk(std::size_t line_length, std::string_view line_break = "\n") {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string text;
  text.reserve(kChunk + line_break.size());
  std::size_t column = 0;
  while (text.size() < kChunk) {
    text.push_back(alphabet[rng() % 64]);
    if (line_length != 0 && ++column == line_length) {
      text += line_break;
      column = 0;
    }
  }
  text.resize(kChunk);
  return text;
}

template <typename Decode>
void decode_loop(benchmark::State& state, const std::string& text, Decode decode) {
  for (auto _ : state) {
    auto bytes = decode(text);
    benchmark::DoNotOptimize(bytes->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk);
}

// What the shell runs: the fastest decoder this processor has.
void BM_DecodeChunk(benchmark::State& state) {
  decode_loop(state, make_chunk(static_cast<std::size_t>(state.range(0))), quelt::update::decode_base64);
}
// 0: one unbroken run; 76: MIME line breaks.
BENCHMARK(BM_DecodeChunk)->Arg(0)->Arg(76);

// MIME lines as Windows tools write them.
void BM_DecodeLines(benchmark::State& state, std::size_t line_length, const char* line_break) {
  decode_loop(state, make_chunk(line_length, line_break), quelt::update::decode_base64);
}
BENCHMARK_CAPTURE(BM_DecodeLines, crlf76, 76, "\r\n");

// The plain C++ decoder alone, for comparison on any processor.
void BM_PortableBase64(benchmark::State& state) {
  decode_loop(state, make_chunk(static_cast<std::size_t>(state.range(0))),
              [](std::string_view text) { return quelt::update::decode_base64_with(Base64Decoder::portable, text); });
}
BENCHMARK(BM_PortableBase64)->Arg(0)->Arg(76);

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
