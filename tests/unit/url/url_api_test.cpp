// Behaviour the JSON cases cannot show: typed accessors, base handling through the three
// parse overloads, and byte strings that are not well-formed UTF-8.

#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

using quelt::url::parse;
using quelt::url::Url;
using HostKind = Url::HostKind;

TEST(UrlApi, TypedAccessors) {
  struct Row {
    const char* input;
    std::string_view scheme;
    HostKind kind;
    std::optional<std::uint16_t> port;
    bool special;
    bool opaque_path;
  };
  const Row rows[] = {
      {"https://app.quelt.io/app/plotmark?standalone=1", "https", HostKind::domain, std::nullopt, true, false},
      {"HTTPS://h:443/", "https", HostKind::domain, std::nullopt, true, false},
      {"http://h:0443/", "http", HostKind::domain, 443, true, false},
      {"ws://10.1/", "ws", HostKind::ipv4, std::nullopt, true, false},
      {"wss://[::ffff:1.2.3.4]:80/", "wss", HostKind::ipv6, 80, true, false},
      {"file:///etc/hosts", "file", HostKind::empty, std::nullopt, true, false},
      {"file://server/share", "file", HostKind::domain, std::nullopt, true, false},
      {"sc://opaque.host:0/", "sc", HostKind::opaque, 0, false, false},
      {"sc:///p", "sc", HostKind::empty, std::nullopt, false, false},
      {"sc:/p", "sc", HostKind::none, std::nullopt, false, false},
      {"mailto:someone@example.com", "mailto", HostKind::none, std::nullopt, false, true},
      {"ftp://h:21/", "ftp", HostKind::domain, std::nullopt, true, false},
      {"ftp://h:65535/", "ftp", HostKind::domain, 65535, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    auto url = parse(r.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), r.scheme);
    EXPECT_EQ(url->host_kind(), r.kind);
    EXPECT_EQ(url->port_number(), r.port);
    EXPECT_EQ(url->is_special(), r.special);
    EXPECT_EQ(url->has_opaque_path(), r.opaque_path);
  }
}

// The registered rule gives the origin the engine gives a registered scheme's documents; the
// web rule is the URL Standard's (the JSON cases cover it further).
TEST(UrlApi, OriginRules) {
  struct Row {
    const char* input;
    const char* web;
    const char* registered;
  };
  const Row rows[] = {
      {"https://H.example:443/x?q#f", "https://h.example", "https://h.example"},
      {"ws://h:81/", "ws://h:81", "ws://h:81"},
      {"quelt://localhost/index.html", "null", "quelt://localhost"},
      {"quelt://localhost:8/x", "null", "quelt://localhost:8"},
      {"quelt:///x", "null", "null"},
      {"quelt:x", "null", "null"},
      {"blob:https://h.example/u", "https://h.example", "https://h.example"},
      {"blob:quelt://localhost/u", "null", "quelt://localhost"},
      {"blob:ws://h/u", "null", "ws://h"},
      {"blob:not a url", "null", "null"},
      {"file:///etc/hosts", "null", "null"},
      {"file://server/share", "null", "null"},
      {"data:text/html,x", "null", "null"},
      {"about:blank", "null", "null"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    auto url = parse(r.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->origin(), r.web);
    EXPECT_EQ(url->origin(Url::OriginRule::registered), r.registered);
  }
}

TEST(UrlApi, BaseOverloadsAgree) {
  auto base = parse("http://example.com/dir/page?x#y");
  ASSERT_TRUE(base.has_value());
  for (const char* input : {"", "other", "../up", "?q", "#f", "//host/p", "/abs", "https:rel", "http:rel"}) {
    SCOPED_TRACE(input);
    auto by_url = parse(input, *base);
    auto by_text = parse(input, std::string_view("http://example.com/dir/page?x#y"));
    ASSERT_TRUE(by_url.has_value());
    ASSERT_TRUE(by_text.has_value());
    EXPECT_EQ(by_url->href(), by_text->href());
  }
  // A base that fails to parse makes the whole parse fail, even for an absolute input.
  EXPECT_FALSE(parse("https://ok.example/", std::string_view("not a url")).has_value());
  EXPECT_FALSE(parse("x", std::string_view("")).has_value());
}

TEST(UrlApi, MalformedUtf8BecomesReplacementCharacters) {
  constexpr const char* kFffd = "%EF%BF%BD";
  struct Row {
    std::string input;
    std::string pathname;
  };
  const std::string f = kFffd;
  const Row rows[] = {
      {"http://h/\xff", "/" + f},
      {"http://h/a\xc3", "/a" + f},                 // truncated two-byte sequence at the end
      {"http://h/\xc3/x", "/" + f + "/x"},          // truncated before an ASCII byte, which is kept
      {"http://h/\xc3\xbc", "/%C3%BC"},             // well-formed
      {"http://h/\xed\xa0\x80", "/" + f + f + f},   // encoded surrogate: each byte is replaced
      {"http://h/\xc0\x80", "/" + f + f},           // overlong NUL
      {"http://h/\xe0\x80\x80", "/" + f + f + f},   // overlong three-byte form
      {"http://h/\xf0\x9f\x98/", "/" + f + "/"},    // truncated four-byte sequence: one U+FFFD
      {"http://h/\xf4\x90\x80\x80", "/" + f + f + f + f},  // above U+10FFFF
      // Tab and newline are removed after decoding, so they still break a sequence.
      {"http://h/\xc3\t\xbc", "/" + f + f},
      {std::string("http://h/a\0b", 12), "/a%00b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.input));
    auto url = parse(r.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname(), r.pathname);
  }
}

TEST(UrlApi, MalformedUtf8InHosts) {
  // A replacement character is not allowed in a domain, so such hosts fail.
  EXPECT_FALSE(parse("http://\xff.com/").has_value());
  EXPECT_FALSE(parse("http://%ff.com/").has_value());
  // Percent-decoded bytes that form UTF-8 are read as the characters they encode.
  auto url = parse("http://%C3%BC.com/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->hostname(), "xn--tda.com");
  // Opaque hosts keep any byte that is not forbidden, percent-encoded.
  auto opaque = parse("sc://\xff/");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->href(), "sc://%EF%BF%BD/");
}

TEST(UrlApi, LongInputsDoNotFail) {
  std::string label(300, 'a');
  auto url = parse("http://" + label + ".example/" + std::string(100000, 'p'));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->hostname(), label + ".example");
  // Non-ASCII labels longer than DNS allows are still accepted.
  std::string long_unicode;
  for (int i = 0; i < 80; ++i) long_unicode += "\xc3\xbc";
  auto idn = parse("http://" + long_unicode + "/");
  ASSERT_TRUE(idn.has_value());
  EXPECT_EQ(idn->hostname().substr(0, 4), "xn--");
  EXPECT_GT(idn->hostname().size(), 63u);
}

TEST(UrlApi, AsciiHostsAreLowerCasedWhateverTheirXnLabelsHold) {
  // An ASCII host is never refused for a label that starts with "xn--" (any case), valid
  // Punycode or not; a host with a non-ASCII character goes through UTS #46 whole, so a
  // broken "xn--" label beside it is still refused.
  struct Row {
    const char* host;
    const char* hostname;  // nullptr: refused
  };
  const Row rows[] = {
      {"xn--tda.com", "xn--tda.com"},
      {"XN--TDA.Com", "xn--tda.com"},
      {"a.b.c.xn--pokxncvks", "a.b.c.xn--pokxncvks"},  // decodes to characters UTS #46 maps
      {"a.b.c.xN--pokxncvks", "a.b.c.xn--pokxncvks"},
      {"10.0.0.xn--pokxncvks", "10.0.0.xn--pokxncvks"},  // a domain, not read as IPv4
      {"xn--", "xn--"},
      {"xn--a", "xn--a"},
      {"xn--a.\xc3\xbc", nullptr},
      {"xn--a.b%C3%BC", nullptr},
      {"xn--a.%C3%9C", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.host);
    auto url = parse(std::string("https://") + r.host + "/");
    if (r.hostname == nullptr) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->hostname(), r.hostname);
    }
  }
}

}  // namespace
