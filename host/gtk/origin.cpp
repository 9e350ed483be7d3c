/*
 * Decides whether two URLs share an origin by comparing their parsed scheme, host and port.
 */
#include "host/gtk/origin.hpp"

#include <glib.h>

#include <string>

namespace quelt::host {

namespace {

struct Origin {
  std::string scheme, host;
  int port = -1;
  bool ok = false;
};

Origin origin_of(std::string_view url) {
  Origin o;
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  // ok stays false here, so same_origin rejects a URL that does not parse, even against itself.
  if (uri == nullptr) return o;
  o.scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  o.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  o.port = g_uri_get_port(uri);
  o.ok = true;
  g_uri_unref(uri);
  for (char& c : o.scheme) c = static_cast<char>(g_ascii_tolower(c));
  for (char& c : o.host) c = static_cast<char>(g_ascii_tolower(c));
  // A missing port becomes the scheme's default, so an https URL without one matches the same host
  // with 443.
  if (o.port == -1 && o.scheme == "https") o.port = 443;
  if (o.port == -1 && o.scheme == "http") o.port = 80;
  return o;
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  Origin x = origin_of(a), y = origin_of(b);
  return x.ok && y.ok && x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

}  // namespace quelt::host
