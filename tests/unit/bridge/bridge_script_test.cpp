/*
 * Compares what script() returns with the file at QUELT_BRIDGE_JS_FILE, byte for byte, and checks
 * that no "@QUELT_" marker is left in it.
 */
#include "bridge/bridge_script.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(BridgeScript, IsTheConfiguredScriptByteForByte) {
  const std::string configured = read_file(QUELT_BRIDGE_JS_FILE);
  // read_file returns an empty string when the file cannot be opened, so this must precede the
  // comparison.
  ASSERT_FALSE(configured.empty()) << "cannot read " << QUELT_BRIDGE_JS_FILE;
  EXPECT_EQ(quelt::bridge::script(), configured);
  EXPECT_EQ(quelt::bridge::script().find("@QUELT_"), std::string_view::npos);
}

}  // namespace
