// The basic URL parser as a state machine over the input's UTF-8 bytes, the URL
// serializer, and the URL API's getters. Every code point that the state machine tests is
// ASCII, and every non-ASCII byte is in every percent-encode set, so working byte by byte
// on well-formed UTF-8 gives the same result as working code point by code point.

#include "url/url.hpp"
#include "common/utf8.hpp"

#include <algorithm>
#include <string>

#include "url/detail.hpp"

namespace quelt::url {

namespace {

// Outside the range of a byte, so a NUL in the input is not taken for the end.
constexpr int kEof = -1;

// These helpers take an int so that the state machine can pass kEof, which falls in none of the
// ranges.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Default port of a special scheme: -1 for file (none), -2 when the scheme is not special.
int special_port(std::string_view scheme) {
  // Compares exact text, so the scheme must be in lower case already; the scheme state sees to
  // that. The two negative results can't equal a parsed port, so the port state may compare
  // without a separate test.
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "ftp") return 21;
      if (scheme == "wss") return 443;
      break;
    case 4:
      if (scheme == "http") return 80;
      if (scheme == "file") return -1;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
  }
  return -2;
}

// Accepts both "C:" and "C|". The path state rewrites the second form to the first when it stores
// the letter as the first segment of a file path.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must be a whole segment: "C|" and "C:/x" pass, but "C:x" does not, because its third
// byte doesn't end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is lower-cased, so b must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// An escaped dot counts as a dot. The path state compares its buffer after encoding, which works
// because '%' is not in kPathSet: "%2E" reaches this test unchanged.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Classes of input bytes that make the input need cleaning before the state machine runs.
constexpr unsigned char kNonAscii = 1;
constexpr unsigned char kTabOrNewline = 2;
// Maps each byte to one class bit, so that prepare() can OR the classes of the whole input
// together in one pass and skip the cleaning that the input doesn't need.
struct InputClassTable {
  unsigned char v[256] = {};
  constexpr InputClassTable() {
    for (unsigned c = 0x80; c < 256; ++c) v[c] = kNonAscii;
    v[unsigned{'\t'}] = v[unsigned{'\n'}] = v[unsigned{'\r'}] = kTabOrNewline;
  }
  constexpr unsigned char operator[](unsigned char c) const { return v[c]; }
};
constexpr InputClassTable kInputClass;

}  // namespace

// Parses one input. The constructor cleans the text, then run() moves through the states, filling
// url_ in place and gathering the current token in buffer_. The input and the base are borrowed,
// so both must outlive run(), and run() moves url_ out, so a Parser is good for a single run.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) { prepare(input); }

  std::optional<Url> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  void prepare(std::string_view input);
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  std::string_view remaining() const {
    return pointer_ + 1 < in_.size() ? in_.substr(pointer_ + 1) : std::string_view();
  }
  bool special() const { return url_.special_; }
  // special_ is worked out before the scheme is moved away. Later states depend on it for
  // backslashes, host parsing and the query's encode set, so the scheme has to be set before they
  // run.
  void set_scheme(std::string scheme) {
    url_.special_ = special_port(scheme) != -2;
    url_.scheme_ = std::move(scheme);
  }
  bool set_host(std::string_view buffer);
  void shorten_path();
  void copy_authority_from_base();

  const Url* base_;
  std::string storage_;  // holds the cleaned input when it differs from the original
  std::string_view in_;
  std::size_t pointer_ = 0;
  Url url_;
  // Holds the token being read, in a form that depends on the state: a lower-cased scheme, raw
  // authority or host bytes, port digits, or a path segment that is already percent-encoded.
  std::string buffer_;
};

// Works in a fixed order: repair the UTF-8, trim control bytes and spaces at both ends, then drop
// inner tabs and newlines. Nothing is copied when the text needs neither repair nor dropping; in_
// then views the caller's bytes.
void Parser::prepare(std::string_view input) {
  unsigned seen = 0;
  for (char ch : input) seen |= kInputClass[static_cast<unsigned char>(ch)];
  const bool ascii = (seen & kNonAscii) == 0;
  const bool has_tab_or_newline = (seen & kTabOrNewline) != 0;
  if (!ascii && !is_valid_utf8(input)) {
    storage_ = repair_utf8(input);
    input = storage_;
  }
  std::size_t begin = 0, end = input.size();
  while (begin < end && is_c0_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
  while (end > begin && is_c0_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
  input = input.substr(begin, end - begin);
  if (!has_tab_or_newline) {
    in_ = input;
    return;
  }
  // Built apart from storage_, because input may be a view into storage_ after a repair; writing
  // there directly would overwrite the bytes being read.
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char ch : input) {
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;
  }
  storage_ = std::move(cleaned);
  in_ = storage_;
}

// On failure url_ keeps its old host and the caller gives up on the whole parse. An empty buffer
// succeeds for a scheme that is not special and yields the empty host kind.
bool Parser::set_host(std::string_view buffer) {
  auto host = detail::parse_host(buffer, !special());
  if (!host) return false;
  url_.host_kind_ = host->kind;
  url_.host_ = std::move(host->text);
  return true;
}

// Removes the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A file
// path that is just a drive, such as "/C:", stays, so ".." can't climb above the drive. A
// non-empty path must contain a '/', which holds because the path state puts one before every
// segment.
void Parser::shorten_path() {
  std::string& path = url_.path_;
  if (path.empty()) return;
  std::size_t last = path.rfind('/');
  if (url_.scheme_ == "file" && last == 0 && is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
    return;
  }
  path.resize(last);
}

// host_ and host_kind_ have to be copied together, since href() decides by the kind whether to
// write an authority at all. The path and query are left to the caller, because some references
// replace them.
void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.host_kind_ = base_->host_kind_;
  url_.port_ = base_->port_;
}

std::optional<Url> Parser::run() {
  State state = State::scheme_start;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Each run sees c == EOF once the pointer is past the last byte; a state that steps the
  // pointer back at EOF makes the machine run again on EOF. It stops after a run that leaves
  // the pointer on EOF.
  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_ += lower(c);
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --pointer_;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += lower(c);
        } else if (c == ':') {
          // The move leaves buffer_ with unspecified contents, so it is cleared before the next
          // state appends to it.
          set_scheme(std::move(buffer_));
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (at(pointer_ + 1) == '/') {
            state = State::path_or_authority;
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            state = State::opaque_path;
          }
        } else {
          buffer_.clear();
          state = State::no_scheme;
          // Wraps on purpose: the loop's increment turns it into 0. For "a/b" the letter 'a' was
          // taken for the start of a scheme, and has to be read again as part of a path.
          pointer_ = static_cast<std::size_t>(-1);  // start over from the first byte
        }
        break;

      case State::no_scheme:
        // A relative input needs a base, and a base with an opaque path has no segments to resolve
        // against, so there a fragment is the one thing accepted: "#y" against "mailto:x" gives
        // "mailto:x#y".
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          url_.has_fragment_ = true;
          state = State::fragment;
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          --pointer_;
        } else {
          state = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        // The scheme is still empty when coming from no_scheme. Coming from the scheme state it is
        // already set, and equal to the base's.
        if (url_.scheme_.empty()) set_scheme(base_->scheme_);
        if (c == '/') {
          state = State::relative_slash;
        } else if (special() && c == '\\') {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            url_.has_fragment_ = true;
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.clear();
            url_.has_query_ = false;
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        // A second slash starts a new authority, so "//x/y" replaces the base's host. With one
        // slash the base's authority is kept and the path begins empty.
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(pointer_ + 1) == '/') {
          ++pointer_;
        } else {
          --pointer_;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // A further '@' means that the previous one belonged to the credentials, so it is put
          // back in escaped form. For "u@v:p@h" the username becomes "u%40v" and the password "p";
          // the '%' survives because kUserinfoSet leaves it out.
          if (at_sign_seen) buffer_.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer_) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? url_.password_ : url_.username_,
                                static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer_.empty()) return std::nullopt;
          pointer_ -= buffer_.size() + 1;
          buffer_.clear();
          state = State::host;
        } else {
          // Everything up to the next '@' or end of the authority goes to buffer as it is.
          std::size_t end = pointer_ + 1;
          while (end < in_.size()) {
            char ch = in_[end];
            if (ch == '@' || ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special())) break;
            ++end;
          }
          buffer_.append(in_.substr(pointer_, end - pointer_));
          pointer_ = end - 1;
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to the IPv6 address: in "[::1]:80" only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          // An empty host can't have a port, whatever the scheme; without a port, schemes that are
          // not special may leave the host empty.
          if (buffer_.empty()) return std::nullopt;
          if (!set_host(buffer_)) return std::nullopt;
          buffer_.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return std::nullopt;
          if (!set_host(buffer_)) return std::nullopt;
          buffer_.clear();
          state = State::path_start;
        } else {
          // Only c is tested for brackets, so the scan below stops at each bracket to let it
          // become c in a later step.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          std::size_t end = pointer_ + 1;
          while (end < in_.size()) {
            char ch = in_[end];
            if (ch == ':' || ch == '[' || ch == ']' || ch == '/' || ch == '?' || ch == '#' ||
                (ch == '\\' && special())) {
              break;
            }
            ++end;
          }
          buffer_.append(in_.substr(pointer_, end - pointer_));
          pointer_ = end - 1;
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after every digit, so that a long run of digits can't overflow port.
              // Leading zeros are harmless: "00080" is 80.
              if (port > 65535) return std::nullopt;
            }
            if (static_cast<int>(port) == special_port(url_.scheme_)) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::path_start;
          --pointer_;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host_.clear();
        url_.host_kind_ = Url::HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.has_query_ = base_->has_query_;
          if (c == '?') {
            url_.query_.clear();
            url_.has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            url_.has_fragment_ = true;
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.clear();
            url_.has_query_ = false;
            if (!starts_with_windows_drive_letter(in_.substr(pointer_))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            --pointer_;
          }
        } else {
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            std::string_view base_path = base_->path_;
            if (!starts_with_windows_drive_letter(c == kEof ? std::string_view() : in_.substr(pointer_)) &&
                base_path.size() >= 3 && base_path[0] == '/' &&
                is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              url_.path_.append(base_path.substr(0, 3));
            }
          }
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in buffer and becomes the first path segment.
            state = State::path;
          } else if (buffer_.empty()) {
            url_.host_.clear();
            url_.host_kind_ = Url::HostKind::empty;
            state = State::path_start;
          } else {
            if (!set_host(buffer_)) return std::nullopt;
            if (url_.host_ == "localhost") {
              url_.host_.clear();
              url_.host_kind_ = Url::HostKind::empty;
            }
            buffer_.clear();
            state = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special()) {
          state = State::path;
          // A slash here is consumed because the path state writes one itself before each segment;
          // stepping back on it would produce a doubled slash.
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.has_query_ = true;
          state = State::query;
        } else if (c == '#') {
          url_.has_fragment_ = true;
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer_;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // A segment is complete, and dot segments are resolved as they come. After "/a/b", a
          // final ".." leaves "/a/": the shortened path still needs its closing slash. When a
          // slash follows the dots, the next segment brings it instead.
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_ += '/';
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path_ += '/';
          } else if (!is_single_dot(buffer_)) {
            // Only the first segment of a file path can be a drive, and there "C|" is stored as
            // "C:", the form that shorten_path() recognizes.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path_ += '/';
            url_.path_ += buffer_;
          }
          buffer_.clear();
          if (c == '?') {
            url_.has_query_ = true;
            state = State::query;
          } else if (c == '#') {
            url_.has_fragment_ = true;
            state = State::fragment;
          }
        } else {
          // The rest of the segment is percent-encoded in one go.
          std::size_t end = pointer_ + 1;
          while (end < in_.size()) {
            char ch = in_[end];
            if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special())) break;
            ++end;
          }
          percent_encode_append(buffer_, in_.substr(pointer_, end - pointer_), kPathSet);
          pointer_ = end - 1;
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url_.has_query_ = true;
          state = State::query;
        } else if (c == '#') {
          url_.has_fragment_ = true;
          state = State::fragment;
        } else if (c == ' ') {
          // A space is escaped only right before '?' or '#': "data:a b ?q" gives the path "a
          // b%20". A space can't be the last byte of the input, since prepare() trimmed it.
          int next = at(pointer_ + 1);
          url_.path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode_byte(url_.path_, static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::query: {
        // The query runs to the first '#' or the end of the input.
        std::size_t end = c == kEof ? in_.size() : in_.find('#', pointer_);
        if (end == std::string_view::npos) end = in_.size();
        // An apostrophe is escaped only for special schemes, whose set adds it.
        percent_encode_append(url_.query_, in_.substr(std::min(pointer_, in_.size()), end - std::min(pointer_, in_.size())),
                              special() ? kSpecialQuerySet : kQuerySet);
        // Either on the '#', which the loop's increment steps over, or at the end of the input,
        // which stops the machine.
        pointer_ = end;
        if (end < in_.size()) {
          url_.has_fragment_ = true;
          state = State::fragment;
        }
        break;
      }

      case State::fragment:
        if (c != kEof) {
          percent_encode_append(url_.fragment_, in_.substr(pointer_), kFragmentSet);
          pointer_ = in_.size();
        }
        break;
    }
    // Stepping back from position 0 wraps to the largest size_t. That differs from in_.size(), so
    // the loop goes on and its increment restores 0.
    if (pointer_ == in_.size()) break;
  }
  return std::move(url_);
}

std::optional<Url> parse(std::string_view input) { return Parser(input, nullptr).run(); }

std::optional<Url> parse(std::string_view input, const Url& base) { return Parser(input, &base).run(); }

// The base must parse without a base of its own. It is parsed first, so a bad base gives nothing
// even when input is absolute.
std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, *base_url);
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme_.size() + host_.size() + path_.size() + query_.size() + fragment_.size() + 16);
  out += scheme_;
  out += ':';
  if (host_kind_ != HostKind::none) {
    out += "//";
    // A password without a username is written too, as ":p@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    out += "/.";
  }
  // The path "//x" without a host comes out as "foo:/.//x". Parsing that drops the "." segment and
  // gives "//x" again.
  out += path_;
  if (has_query_) {
    out += '?';
    out += query_;
  }
  if (has_fragment_) {
    out += '#';
    out += fragment_;
  }
  return out;
}

std::string Url::origin(OriginRule rule) const {
  if (scheme_ == "blob") {
    auto inner = parse(path_);
    if (!inner) return "null";
    if (inner->scheme_ == "http" || inner->scheme_ == "https") return inner->origin();
    return rule == OriginRule::registered ? inner->origin(rule) : "null";
  }
  const bool tuple = special_ ? scheme_ != "file"
                              : rule == OriginRule::registered && host_kind_ != HostKind::none &&
                                    host_kind_ != HostKind::empty;
  if (!tuple) return "null";
  std::string out = scheme_;
  out += "://";
  // Carries the port when one is stored, so a default port doesn't appear, and credentials are
  // left out.
  out += host();
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host() const {
  if (host_kind_ == HostKind::none) return {};
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const { return has_query_ && !query_.empty() ? "?" + query_ : std::string(); }

std::string Url::hash() const { return has_fragment_ && !fragment_.empty() ? "#" + fragment_ : std::string(); }

}  // namespace quelt::url
