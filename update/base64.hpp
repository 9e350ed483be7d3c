#pragma once
// Decoding of the base64 chunks that a page streams an installer in.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quelt::update {

// A byte buffer with uninitialised storage: the decoder writes every byte it reports.
class Bytes {
 public:
  explicit Bytes(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

  const std::uint8_t* data() const { return data_.get(); }
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t n) { size_ = n; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Decodes one chunk in a single pass: standard alphabet; TAB, LF, CR and SPACE are skipped
// anywhere; the first "=" ends decoding and the rest is not looked at; n symbols give
// floor(6n/8) bytes, so neither padding nor a multiple of 4 symbols is needed. Any other
// byte makes the chunk invalid (nullopt). The buffer holds 3 * floor(L / 4) + 3 bytes.
std::optional<Bytes> decode_base64(std::string_view text);

// The decoders decode_base64 chooses between; every one gives the same result for every text.
enum class Base64Decoder {
  portable,  // plain C++, on every machine
  avx2,      // 32 symbols a step; only on x86-64 processors that have AVX2
};

// True when this build and this processor can run the given decoder.
bool base64_decoder_available(Base64Decoder which);

// decode_base64 through the given decoder, which must be available; lets tests and benchmarks
// hold each decoder to the same rules.
std::optional<Bytes> decode_base64_with(Base64Decoder which, std::string_view text);

}  // namespace quelt::update
