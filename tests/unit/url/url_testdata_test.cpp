// Runs the URL parsing cases of JSON files in the web-platform-tests URL test format: an
// array of case objects and comment strings. Two files are read: urltestdata.json beside this
// source, the public web-platform-tests file kept byte for byte as published (or the file the
// environment variable URL_TESTDATA names), and url_cases.json, this project's own cases.
// Each case is its own test, named by its file and position and reporting its input.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using nlohmann::json;

struct Case {
  std::string file;
  std::size_t index = 0;
  json data;
};

// JSON text may hold lone UTF-16 surrogate escapes (such inputs reach a URL parser as
// U+FFFD); the JSON reader rejects them, so they are rewritten as \uFFFD first.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex4 = [&](std::size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = text[k];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      value = value * 16 + d;
    }
    return true;
  };
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    unsigned unit;
    if (text[i + 1] != 'u' || !hex4(i + 2, unit)) {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    unsigned next;
    const bool high = unit >= 0xd800 && unit <= 0xdbff;
    const bool low = unit >= 0xdc00 && unit <= 0xdfff;
    if (high && i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(i + 8, next) &&
        next >= 0xdc00 && next <= 0xdfff) {
      out.append(text, i, 12);
      i += 11;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

std::string public_testdata_path() {
  const char* env = std::getenv("URL_TESTDATA");
  return env != nullptr && *env != '\0' ? env : QUELT_URL_TESTDATA;
}

std::vector<Case> load_cases(const std::string& path, const std::string& name) {
  std::vector<Case> cases;
  std::ifstream file(path, std::ios::binary);
  if (!file) return cases;
  std::stringstream text;
  text << file.rdbuf();
  json all = json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  if (!all.is_array()) return cases;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].is_object()) cases.push_back(Case{name, i, std::move(all[i])});
  }
  return cases;
}

const std::vector<Case>& public_cases() {
  static const std::vector<Case> loaded = load_cases(public_testdata_path(), "wpt");
  return loaded;
}

const std::vector<Case>& own_cases() {
  static const std::vector<Case> loaded = load_cases(QUELT_URL_CASES, "own");
  return loaded;
}

void PrintTo(const Case& c, std::ostream* os) { *os << (c.data.contains("input") ? c.data["input"].dump() : "?"); }

class UrlTestData : public ::testing::TestWithParam<Case> {};

TEST(UrlTestDataFile, LoadsCases) {
  ASSERT_FALSE(public_cases().empty()) << "no cases read from " << public_testdata_path();
  ASSERT_FALSE(own_cases().empty()) << "no cases read from " << QUELT_URL_CASES;
}

TEST_P(UrlTestData, Parses) {
  const json& c = GetParam().data;
  ASSERT_TRUE(c.contains("input") && c["input"].is_string()) << "case without an input";
  const std::string input = c["input"].get<std::string>();
  SCOPED_TRACE("input: " + c["input"].dump() + "  base: " + (c.contains("base") ? c["base"].dump() : "null"));

  std::optional<quelt::url::Url> url;
  if (c.contains("base") && c["base"].is_string()) {
    url = quelt::url::parse(input, std::string_view(c["base"].get<std::string>()));
  } else {
    url = quelt::url::parse(input);
  }

  if (c.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << "failed to parse";
  auto check = [&](const char* key, const std::string& actual) {
    if (c.contains(key)) {
      EXPECT_EQ(actual, c[key].get<std::string>()) << key;
    }
  };
  check("href", url->href());
  check("protocol", url->protocol());
  check("username", url->username());
  check("password", url->password());
  check("host", url->host());
  check("hostname", url->hostname());
  check("port", url->port());
  check("pathname", url->pathname());
  check("search", url->search());
  check("hash", url->hash());
  check("origin", url->origin());
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.file + "_" + std::to_string(info.param.index);
}

INSTANTIATE_TEST_SUITE_P(Public, UrlTestData, ::testing::ValuesIn(public_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Own, UrlTestData, ::testing::ValuesIn(own_cases()), case_name);

}  // namespace
