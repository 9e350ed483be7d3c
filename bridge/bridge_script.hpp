#pragma once

#include <string_view>

namespace quelt::bridge {

// The desktop bridge script, with the service domain filled in, to be injected into the
// main window's top-level documents at document start. Valid for the life of the program.
std::string_view script();

}  // namespace quelt::bridge
