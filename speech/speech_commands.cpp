#include "speech/speech_commands.hpp"

#include "common/process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdint>

namespace quelt::speech {

namespace {

constexpr const char* speech_program = "spd-say";
constexpr const char* no_backend = "no tts backend";
constexpr const char* nul_in_argument = "nul byte found in provided data";

constexpr float lowest_rate = 0.1f;
constexpr float highest_rate = 2.0f;
constexpr float neutral_rate = 1.0f;
constexpr float rate_scale = 100.0f;
constexpr std::int32_t rate_value_bound = 100;

// Decodes the scalar value that starts at text[i] and moves i past it. A byte that does not
// start a well-formed sequence (stray continuation, overlong form, surrogate, value above
// U+10FFFF, cut-off sequence) gives nullopt and moves i by one byte.
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t smallest = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, smallest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, smallest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, smallest = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  if (text.size() - i < len) {
    ++i;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

bool holds_nul(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a.find('\0') != std::string::npos; });
}

// The speech service as the commands last found it. A cancel run that is not done within
// its limit means the service hangs: that run is left to finish by itself, and while it has
// not, the next calls do not wait for the service again (every one would block the window
// for the whole limit), and each speech process that a later speak starts ends the one
// before it, so no more than one waits on the hung service. Once that cancel run has ended,
// the service answers again. Touched only on the main thread.
pid_t hung_cancel = -1;
pid_t last_speaker = -1;

bool service_hangs() {
  if (hung_cancel >= 0 && !process::bound_child_running(hung_cancel)) hung_cancel = -1;
  return hung_cancel >= 0;
}

// Cancels speech in progress: `spd-say -C` with every stream inherited, waited for up to
// limit, so the speech that follows still starts after it. Whether it started and how it
// ended do not matter to the caller.
void cancel_speech(std::chrono::milliseconds limit) {
  if (service_hangs()) return;
  auto r = process::spawn({speech_program, "-C"}, {});
  if (!r || process::wait_for(r.value().pid, limit)) return;
  hung_cancel = r.value().pid;
  process::release_bound(hung_cancel);
}

// The availability cache of `tts_available`; only that command touches it, on the main thread.
bool cache_probed = false;
bool cache_available = false;

}  // namespace

std::string rate_value(std::optional<float> rate) {
  float r = rate.value_or(neutral_rate);
  if (std::isnan(r)) r = neutral_rate;
  if (r < lowest_rate) r = lowest_rate;
  if (r > highest_rate) r = highest_rate;
  // Kept as separate single-precision steps so no wider intermediate changes the rounding.
  const float offset = r - neutral_rate;
  const float scaled = offset * rate_scale;
  const float rounded = std::round(scaled);
  const auto value = std::clamp(static_cast<std::int32_t>(rounded), -rate_value_bound, rate_value_bound);
  return std::to_string(value);
}

std::string primary_language(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string_view cut_text(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) next_scalar(text, i);
  return text.substr(0, i);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::optional<char32_t> c = next_scalar(text, i);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

std::vector<std::string> spd_say_arguments(std::optional<float> rate, const std::optional<std::string>& lang,
                                           std::string_view text) {
  std::vector<std::string> args{"-r", rate_value(rate)};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(primary_language(*lang));
  }
  args.emplace_back("-w");
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

bool probe_available() {
  auto r = process::spawn({"which", speech_program}, {.out = process::Stdio::null, .err = process::Stdio::null});
  return r && process::exited_zero(process::wait(r.value().pid));
}

void reset_availability_cache_for_testing() {
  cache_probed = false;
  cache_available = false;
}

void reset_service_state_for_testing() {
  hung_cancel = -1;
  last_speaker = -1;
}

namespace {

struct SpeakArgs {
  std::string text;
  std::optional<std::string> lang;
  std::optional<float> rate;
};

SpeakArgs decode_speak(const Args& a) {
  return {a.required<std::string>("text"), a.optional<std::string>("lang"), a.optional<float>("rate")};
}

CommandResult run_speak(std::chrono::milliseconds cancel_limit, SpeakArgs& a) {
  if (!probe_available()) return CommandResult::error(no_backend);
  const std::string_view text = cut_text(a.text);
  // Nothing to say: speech already in progress goes on.
  if (is_blank(text)) return CommandResult::ok();
  cancel_speech(cancel_limit);

  std::vector<std::string> argv{speech_program};
  std::vector<std::string> args = spd_say_arguments(a.rate, a.lang, text);
  if (holds_nul(args)) return CommandResult::error(nul_in_argument);
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));

  auto r = process::spawn(argv, {.out = process::Stdio::null, .err = process::Stdio::null});
  if (!r) return CommandResult::error(r.error().nul_byte ? nul_in_argument : os_error_text(r.error().errnum));
  // The speech goes on after the command returns; the event loop collects the process, and
  // it ends with the shell at the latest.
  if (service_hangs() && process::bound_child_running(last_speaker)) ::kill(last_speaker, SIGTERM);
  last_speaker = r.value().pid;
  process::release_bound(last_speaker);
  return CommandResult::ok();
}

CommandResult run_available(Invocation&) {
  if (!cache_probed) {
    cache_available = probe_available();
    cache_probed = true;
  }
  return CommandResult::ok(cache_available);
}

CommandResult run_stop(std::chrono::milliseconds cancel_limit) {
  if (probe_available()) cancel_speech(cancel_limit);
  return CommandResult::ok();
}

}  // namespace

}  // namespace quelt::speech

namespace quelt {

void add_speech_commands(CommandGroup& group, std::chrono::milliseconds cancel_limit) {
  group["tts_available"] = &speech::run_available;
  group["tts_speak"] = typed_command(&speech::decode_speak, [cancel_limit](speech::SpeakArgs& a, Invocation&) {
    return speech::run_speak(cancel_limit, a);
  });
  group["tts_stop"] = [cancel_limit](Invocation&) { return speech::run_stop(cancel_limit); };
}

}  // namespace quelt
