#pragma once
// A URL parser that follows the WHATWG URL Standard's basic URL parser, and the read-only
// accessors of its URL API. Input is a byte string read as UTF-8; malformed sequences are
// read as U+FFFD. Parsing never throws: every failure is an empty optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::url {

class Url;

// Parses an absolute URL. nullopt when the input is not a valid URL.
std::optional<Url> parse(std::string_view input);
// Parses input relative to base (as a link in a document at base would resolve).
std::optional<Url> parse(std::string_view input, const Url& base);
// Parses base first, then input against it; nullopt if either fails.
std::optional<Url> parse(std::string_view input, std::string_view base);

class Url {
 public:
  enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

  // The URL serializer: the full string form of the URL, fragment included.
  std::string href() const;
  // Which rule gives a URL its origin. web: the URL Standard's, under which a URL of a scheme
  // it does not know has an opaque origin. registered: the engine's for a scheme an
  // application registers, such as the shell's own: a URL of a non-special scheme with a
  // non-empty host has the tuple origin scheme://host[:port], and a blob URL has the origin of
  // the URL inside it by the same rule.
  enum class OriginRule { web, registered };
  // ASCII serialization of the URL's origin; "null" for an opaque origin.
  std::string origin(OriginRule rule = OriginRule::web) const;
  // The scheme followed by ":", e.g. "https:".
  std::string protocol() const;
  // The scheme alone, lower-case, e.g. "https".
  std::string_view scheme() const { return scheme_; }
  // Percent-encoded user name; "" when there is none.
  std::string username() const { return username_; }
  // Percent-encoded password; "" when there is none.
  std::string password() const { return password_; }
  // Serialized host followed by ":port" when a port is set; "" when there is no host.
  std::string host() const;
  // Serialized host ("[::1]" for IPv6, "1.2.3.4" for IPv4); "" when there is none.
  std::string hostname() const { return host_; }
  // The port in decimal; "" when the port is null (a scheme's default port is null).
  std::string port() const;
  // The port as a number; nullopt when the port is null.
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The serialized path: "/a/b" for a list path, the path itself when opaque.
  std::string pathname() const { return path_; }
  // "?" and the query, or "" when the query is null or empty.
  std::string search() const;
  // "#" and the fragment, or "" when the fragment is null or empty.
  std::string hash() const;
  // True for ftp, file, http, https, ws and wss.
  bool is_special() const { return special_; }
  // True when the path is a single opaque string (e.g. "mailto:x@y", "data:,x").
  bool has_opaque_path() const { return opaque_path_; }
  // What kind of host the URL has; none when the host is null.
  HostKind host_kind() const { return host_kind_; }

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  // Serialized host; meaningful only when host_kind_ != none.
  std::string host_;
  // A list path is stored serialized: every segment preceded by "/". An empty list is "".
  std::string path_;
  std::string query_;
  std::string fragment_;
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool special_ = false;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

}  // namespace quelt::url
