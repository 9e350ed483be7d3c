#pragma once
// The frame of a call, on both routes from the host's script world to the host: a head and a
// body. Plain C++.
//
// The head is a JSON object: "cmd", the command name; "url", the location of the document
// that made the call (on the message route, "id", the call's number, instead: the location
// comes once per message); and, when the body is the one long string member of the
// arguments rather than their JSON text, "member": {"key": KEY, "rest": THE-OTHER-MEMBERS}.
// The body is the arguments' JSON text, or that member's value as it is.
//
// The message route carries a frame as one string, the head's JSON text, "\n" and the body
// (the JSON text of the head holds no raw "\n"). The bulk route carries the head's JSON
// text, percent-encoded, in its X-Quelt-Call header and the body as the request's body.
//
// Reading comes in two steps, so that nothing but the command name and the URL is decoded
// before the permission check: read_page_frame (or read_head) first, run_with_args once the
// call has passed.

#include "call/dispatcher.hpp"
#include "call/function_ref.hpp"
#include "call/json_text.hpp"
#include "call/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::host {

struct FrameHead {
  std::string command;
  std::string url;
  // The member description's JSON text, not read yet; empty when the body is the arguments'
  // JSON text.
  std::string member;
};

struct Frame {
  FrameHead head;
  std::string_view body;  // points into the text it was read from
};

// Reads the head's JSON text: an object with the string members "cmd" and "url", maybe an
// object "member", and nothing else, no key twice. nullopt for anything else.
std::optional<FrameHead> read_head(std::string_view head_json);

// A frame of the message route, HEAD "\n" BODY, as the page's API writes it: its head holds
// the call's number, "id" (a JSON integer of at most 16 digits), in place of "url", which the
// page has no say in: the host's world sends the document's location once for all the
// frames of a message, and it becomes the head's url. nullopt when there is no "\n" or the
// head does not read.
struct PageFrame {
  std::string id;
  Frame frame;
};
std::optional<PageFrame> read_page_frame(std::string_view text, std::string_view url);

// Answers the calls of one message of the message route, from the document at url: one
// page frame, or "*\n" and the frames of one task of the page, each on two lines (its head's
// JSON text and its body's, which hold no raw line break). Each call is judged and run on its
// own by run, in order. The answer is in the form the page API reads: for one frame, its
// number, "\n" and the reply text; for a batch, "*" and for each call its number, "\n", the
// reply's length in UTF-16 code units, "\n" and the reply. A frame whose head does not read
// has no number to answer to and gets no answer (for one frame: an empty text).
//
// With early, the answers of a batch's calls run so far go back ahead of the rest whenever
// holding them any longer would make them wait for a slower call: before a call whose
// command may take long (it never ran, or its last run took kSlowCall or more), and once
// they have been held kLongestHold. early.send takes them in the batch form; what is left
// is returned, in that form too. So every call settles about when its own command is done,
// and a batch of quick calls still goes back as one answer.
using RunFrame = FunctionRef<CommandResult(const Frame&)>;
inline constexpr std::chrono::microseconds kSlowCall{1000};
inline constexpr std::chrono::microseconds kLongestHold{1000};
struct EarlyAnswers {
  // How long the command took the last time it ran; nullopt when it never ran.
  FunctionRef<std::optional<std::chrono::nanoseconds>(std::string_view command)> last_run;
  FunctionRef<void(std::string answers)> send;
};
std::string answer_page_frames(std::string_view text, std::string_view url, RunFrame run,
                               const EarlyAnswers* early = nullptr);

// The body of a call: its bytes, and when they were read into a buffer of their own, that
// buffer (its first text.size() bytes are the body): a string for a text member, bytes for a
// member of bytes. A member takes the buffer's storage for the length of the call instead of
// a copy, and gives it back afterwards.
struct Body {
  std::string_view text;
  std::string* buffer = nullptr;
  std::vector<std::uint8_t>* bytes = nullptr;
};

// Whether the head says that its body is a member's value as bytes ("bytes": true in the
// member description), so the body is best read into a buffer of bytes. Reads only the
// member description; run_with_args still judges the whole of it.
bool member_is_bytes(const FrameHead& head);

// The second step, for a call that passed the permission check: reads the arguments from the
// head's member description and the body and hands them to run. Arguments' text that does
// not read fails the call with "invalid args for command `NAME`: " and the reader's reason
// (such as "not a JSON value"); a member
// description that does not read, or a member value that is not UTF-8, with "malformed call".
CommandResult run_with_args(const FrameHead& head, Body body, RunArgs run);

// The same for arguments as JSON text alone.
CommandResult run_with_json(std::string_view command, std::string_view args_json, RunArgs run);

// The arguments' JSON text read into a value (call/json_text.hpp), the common flat
// shape of large arguments by read_flat_args.
Result<Json> read_json_args(std::string_view text);

// The arguments object when text is a flat object whose keys and values are strings of
// printable ASCII without escapes (the shape of large calls, such as a base64 chunk): read in
// one pass, many times faster than the general parser, with the same result. nullopt for
// every other text, which then goes to the general parser.
std::optional<Json> read_flat_args(std::string_view text);

// The error of a call whose frame does not read.
CommandResult malformed_call();

// The answer to a call, as both routes carry it back: "1" and the result's JSON text, or "0"
// and the error text, whole, whatever bytes it holds.
std::string reply_text(const CommandResult& result);

}  // namespace quelt::host
