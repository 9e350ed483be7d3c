#include "call/origin.hpp"

namespace quelt::host {

bool has_origin(const url::Url& u) { return document_origin(u) != "null"; }

bool same_origin(std::string_view a, std::string_view b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  if (!x || !y) return false;
  const std::string origin = document_origin(*x);
  return origin != "null" && origin == document_origin(*y);
}

}  // namespace quelt::host
