#pragma once
// The access decision that the call path asks before anything else.

#include "call/command.hpp"

#include <string_view>

namespace quelt {

class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual bool allows(std::string_view command, const Caller& caller) const = 0;
};

}  // namespace quelt
