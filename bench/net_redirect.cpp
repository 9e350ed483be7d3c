// Preloaded by the load probe into the engine's processes for the delayed-network rows: the
// panel's host name resolves to loopback after LOOKUP_MS (the resolver's round trip), and a
// connection to its HTTPS port goes to the bench's delaying forwarder instead.
// QUELT_BENCH_REDIRECT is "HOST PORT LOOKUP_MS"; each lookup of HOST appends "lookup NS" (the
// monotonic clock in nanoseconds) to the file QUELT_BENCH_REDIRECT_LOG names, and each process
// it is loaded into "started-COMM NS" once its libraries are loaded (where it can write there).
// Nothing else is changed: every other name and address is looked up and reached as usual.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <cstring>
#include <string>

namespace {

char host[256];
in_port_t port = 0;
useconds_t lookup_us = 0;

__attribute__((constructor)) void start() {
  const char* spec = std::getenv("QUELT_BENCH_REDIRECT");
  if (spec == nullptr) return;
  const char* space = std::strchr(spec, ' ');
  if (space == nullptr || static_cast<std::size_t>(space - spec) >= sizeof host) return;
  std::memcpy(host, spec, static_cast<std::size_t>(space - spec));
  char* end = nullptr;
  port = htons(static_cast<in_port_t>(std::strtol(space + 1, &end, 10)));
  lookup_us = static_cast<useconds_t>(std::strtol(end, nullptr, 10) * 1000);
}

void note(const char* what) {
  const char* log = std::getenv("QUELT_BENCH_REDIRECT_LOG");
  if (log == nullptr) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[64];
  int n = std::snprintf(line, sizeof line, "%s %lld\n", what,
                        static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line, static_cast<size_t>(n)) != n) std::perror("net redirect");
  ::close(fd);
}

// Each engine process that gets this far has loaded its libraries: "started-COMM NS".
__attribute__((constructor)) void started() {
  char comm[32] = "";
  if (FILE* f = std::fopen("/proc/self/comm", "r")) {
    if (std::fgets(comm, sizeof comm, f) == nullptr) comm[0] = 0;
    std::fclose(f);
  }
  comm[std::strcspn(comm, "\n ")] = 0;
  std::string what = std::string("started-") + comm;
  note(what.c_str());
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && port != 0 && strcasecmp(node, host) == 0) {
    note("lookup");
    usleep(lookup_us);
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
