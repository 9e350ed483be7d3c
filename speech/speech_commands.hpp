#pragma once
// Native text-to-speech for pages: `tts_available`, `tts_speak` and `tts_stop`. Every action
// runs an external program: `which` to find `spd-say` on the search path, and `spd-say` to
// cancel or to speak. The helpers below are the plain steps of those commands.

#include "call/command.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::speech {

// Longest text handed to the speech process, in Unicode scalar values.
inline constexpr std::size_t max_text_chars = 400;

// How long the cancel run (`spd-say -C`) is waited for before the command goes on: a stuck
// speech service must not hold the window for longer. A run that took longer is left to
// finish by itself, and until it has, the commands wait for no cancel run again.
inline constexpr std::chrono::milliseconds cancel_time_limit{2000};

// The "-r" value for spd-say: the rate (1.0 when absent) limited to 0.1..2.0, mapped to
// 100 steps per unit around 0 in single precision, rounded half away from zero: "-90".."100".
std::string rate_value(std::optional<float> rate);

// The part of a language tag before its first '-' or '_' ("fa-IR" -> "fa"); the whole tag
// when it has neither. May be empty.
std::string primary_language(std::string_view lang);

// The first max_chars Unicode scalar values of UTF-8 text. A byte that does not start a
// well-formed sequence counts as one value of its own, so no input makes this fail.
std::string_view cut_text(std::string_view text, std::size_t max_chars = max_text_chars);

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// True when UTF-8 text is empty or holds only White_Space characters.
bool is_blank(std::string_view text);

// Arguments of the speech process after the program name:
// "-r" RATE ["-l" PRIMARY-LANGUAGE] "-w" "--" TEXT. "-w" keeps the client connected until the
// speech is spoken or cancelled: a speech service that the client started on demand ends a
// few seconds after its last client has gone, and cuts off its speech then. "--" ends the
// options so a text starting with '-' is spoken rather than read as options.
std::vector<std::string> spd_say_arguments(std::optional<float> rate, const std::optional<std::string>& lang,
                                           std::string_view text);

// Runs `which spd-say` with its output on the null device and waits: true only when it
// started and exited normally with status 0.
bool probe_available();

// Forgets the cached availability answer of `tts_available`. For tests only: the program
// itself keeps the first answer for the rest of the process.
void reset_availability_cache_for_testing();

// Forgets that the speech service hung. For tests only.
void reset_service_state_for_testing();

}  // namespace quelt::speech

namespace quelt {

// Declares `tts_available`, `tts_speak` and `tts_stop`, all granted, in the group. The cancel
// run is waited for up to cancel_limit (shorter only in tests).
void add_speech_commands(CommandGroup& group,
                         std::chrono::milliseconds cancel_limit = speech::cancel_time_limit);

}  // namespace quelt
