// Preloaded by the load probe into the engine's processes for the delayed-network rows: the
// panel's host name resolves to loopback, and a connection to its HTTPS port goes to the
// bench's delaying forwarder instead. QUELT_BENCH_REDIRECT is "HOST PORT". Nothing else is
// changed: every other name and address is looked up and reached as usual.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char host[256];
in_port_t port = 0;

__attribute__((constructor)) void start() {
  const char* spec = std::getenv("QUELT_BENCH_REDIRECT");
  if (spec == nullptr) return;
  const char* space = std::strchr(spec, ' ');
  if (space == nullptr || static_cast<std::size_t>(space - spec) >= sizeof host) return;
  std::memcpy(host, spec, static_cast<std::size_t>(space - spec));
  port = htons(static_cast<in_port_t>(std::atoi(space + 1)));
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && port != 0 && strcasecmp(node, host) == 0) {
    struct addrinfo v4 = hints != nullptr ? *hints : addrinfo{};
    v4.ai_family = AF_INET;
    return real("127.0.0.1", service, &v4, res);
  }
  return real(node, service, hints, res);
}

extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  using Real = int (*)(int, const struct sockaddr*, socklen_t);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
  if (port != 0 && addr != nullptr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in to;
    std::memcpy(&to, addr, sizeof to);
    if (to.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && to.sin_port == htons(443)) {
      to.sin_port = port;
      return real(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
  return real(fd, addr, len);
}
