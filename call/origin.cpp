#include "call/origin.hpp"

#include "url/url.hpp"

namespace quelt::host {

bool has_origin(const url::Url& u) { return u.host_kind() != url::Url::HostKind::none; }

bool same_origin(std::string_view a, std::string_view b) {
  auto x = url::parse(a);
  auto y = url::parse(b);
  if (!x || !y) return false;
  // Compared as scheme, host and port, which also covers the host's own scheme (whose
  // origin the URL Standard leaves opaque).
  if (!has_origin(*x) || !has_origin(*y)) return false;
  return x->scheme() == y->scheme() && x->hostname() == y->hostname() && x->port() == y->port();
}

}  // namespace quelt::host
