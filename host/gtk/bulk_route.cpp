#include "host/gtk/bulk_route.hpp"

#include "call/frame.hpp"
#include "config/schemes.hpp"
#include "glibutil/gobj.hpp"
#include "url/percent.hpp"

#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace quelt::host {

namespace {

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void respond(WebKitURISchemeRequest* request, int status, std::string body) {
  GBytesPtr bytes = bytes_of(std::move(body));
  gsize size = g_bytes_get_size(bytes.get());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The host's world fetches from the page's origin. Others learn only that they were refused.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads the whole body into buffer, which keeps its storage and its length from call to
// call: a chunk of a streamed download is about as large as the one before it, so after the
// first one no fresh pages are touched, and the body is read straight into the bytes it
// already has; only when they are full does a small probe read show whether it must grow.
// Returns the body (the start of buffer), or nullopt when the stream fails.
template <class Buffer>
std::optional<std::string_view> read_all(GInputStream* in, Buffer& buffer) {
  constexpr gsize kGrowth = 1 << 20;
  gsize used = 0;
  for (;;) {
    if (used == buffer.size()) {
      char probe[16384];
      gssize n = g_input_stream_read(in, probe, sizeof probe, nullptr, nullptr);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      buffer.resize(used + kGrowth);
      std::memcpy(buffer.data() + used, probe, static_cast<gsize>(n));
      used += static_cast<gsize>(n);
      continue;
    }
    gssize n = g_input_stream_read(in, buffer.data() + used, buffer.size() - used, nullptr, nullptr);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    used += static_cast<gsize>(n);
  }
  return std::string_view(reinterpret_cast<const char*>(buffer.data()), used);
}

void respond_result(WebKitURISchemeRequest* request, const CommandResult& result, std::string events = {}) {
  events += '\n';
  events += reply_text(result);
  respond(request, 200, std::move(events));
}

void on_bulk_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* target = static_cast<BulkTarget*>(data);
  // Everything up to the body is read from the request's head. The body may be anything a
  // page chose to send (a Blob among them, which the engine cannot hand over here), so it is
  // touched only once the secret has shown that our own script sent it, always as a string,
  // and the call has passed the permission check.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string_view secret = view != nullptr ? target->bulk_token(view) : std::string_view();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* token = headers != nullptr ? soup_message_headers_get_one(headers, "X-Quelt-Token") : nullptr;
  const char* call_head = headers != nullptr ? soup_message_headers_get_one(headers, "X-Quelt-Call") : nullptr;
  if (secret.empty() || method == nullptr || std::string_view(method) != "POST" || path == nullptr ||
      std::string_view(path) != "/call" || token == nullptr || call_head == nullptr || !same_secret(secret, token)) {
    respond(request, 403, "forbidden");
    return;
  }
  // The page wrote the head with encodeURIComponent, so a "%" that is no escape is no head.
  std::optional<std::string> head_text = url::percent_decode(call_head, url::BadEscape::fail);
  std::optional<FrameHead> head = head_text ? read_head(*head_text) : std::nullopt;
  if (!head) {
    respond_result(request, malformed_call());
    return;
  }
  // Requests are served one at a time on the main thread. A member of bytes is read into a
  // buffer of bytes, which the command gets as it is.
  static std::string buffer;
  static std::vector<std::uint8_t> bytes;
  std::string events;
  CommandResult result = target->call_with_events(view, *head, [&]() -> std::optional<Body> {
    GObjectPtr<GInputStream> in(webkit_uri_scheme_request_get_http_body(request));
    if (!in) return Body{};
    if (member_is_bytes(*head)) {
      std::optional<std::string_view> read = read_all(in.get(), bytes);
      if (!read) return std::nullopt;
      return Body{*read, nullptr, &bytes};
    }
    std::optional<std::string_view> read = read_all(in.get(), buffer);
    if (!read) return std::nullopt;
    return Body{*read, &buffer};
  }, events);
  respond_result(request, result, std::move(events));
}

}  // namespace

std::string new_bulk_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : raw) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

void register_bulk_route(WebKitWebContext* context, BulkTarget* target) {
  webkit_web_context_register_uri_scheme(context, config::kBulkScheme.data(), on_bulk_request, target, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, config::kBulkScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kBulkScheme.data());
}

}  // namespace quelt::host
