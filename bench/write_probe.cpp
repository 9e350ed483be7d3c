// How fast one write() of a whole chunk lands in a new file, as the update download writes it
// (open for appending, one write of all the chunk's bytes, close), and what changes it:
//
//   quelt-write-probe [DIR]      (default: $TMPDIR, else /tmp)
//
// For chunks of 1 MiB and 8 MiB, 64 MiB in all, each way is run three times (a fresh file
// each time) and the median is printed, in MB/s and ms per MiB, with the slowest single write.
// Chunks of 2 MiB less 4 KiB and of 2 MiB are written the plain way only: the kernel gives the
// page cache of a write of 2 MiB or more (at a 2 MiB boundary of the file) folios of 2 MiB, and
// of a smaller one folios of at most 1 MiB.
// Each run waits 4 s first: the page cache the last run freed is otherwise still at hand, and a
// download meets memory as the system left it (in a virtual machine whose balloon takes free
// memory back after 2 s, memory it must fault in again).
//   plain       as the download writes it
//   fallocate   the file's blocks reserved at the begin for the announced size (KEEP_SIZE)
//   hugepage    the source buffer advised MADV_HUGEPAGE
//   dontneed    posix_fadvise(DONTNEED) after each write, before the close
//   direct      opened with O_DIRECT (an aligned buffer; the file system must support it)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Run {
  double seconds = 0;
  double worst = 0;
  bool ok = true;
};

Run run_once(const std::string& path, const std::string& way, unsigned char* buffer, std::size_t size,
             std::size_t total) {
  Run r;
  ::unlink(path.c_str());
  ::sleep(4);
  int begin = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (begin < 0) return {0, 0, false};
  if (way == "fallocate" && ::fallocate(begin, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(total)) != 0) r.ok = false;
  ::close(begin);
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (way == "direct" ? O_DIRECT : 0);
  const double t0 = now();
  for (std::size_t done = 0; done < total && r.ok; done += size) {
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
      r.ok = false;
      break;
    }
    const double a = now();
    const ssize_t n = ::write(fd, buffer, size);
    r.worst = std::max(r.worst, now() - a);
    if (way == "dontneed") ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (n != static_cast<ssize_t>(size)) r.ok = false;
  }
  r.seconds = now() - t0;
  ::unlink(path.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = argc > 1 ? argv[1] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  const std::string path = dir + "/quelt-write-probe-" + std::to_string(::getpid());
  const std::size_t total = 64u << 20;
  std::printf("%-10s %9s %10s %9s %13s\n", "way", "chunk", "MB/s", "ms/MiB", "slowest write");
  for (std::size_t size : {std::size_t{1} << 20, (std::size_t{2} << 20) - 4096, std::size_t{2} << 20, std::size_t{8} << 20}) {
    const bool every_way = size == (std::size_t{1} << 20) || size == (std::size_t{8} << 20);
    const std::size_t written = (total + size - 1) / size * size;
    void* memory = nullptr;
    if (::posix_memalign(&memory, 2u << 20, size) != 0) return 1;
    auto* buffer = static_cast<unsigned char*>(memory);
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    for (const char* way : {"plain", "fallocate", "hugepage", "dontneed", "direct"}) {
      if (!every_way && std::strcmp(way, "plain") != 0) continue;
      if (std::strcmp(way, "hugepage") == 0) ::madvise(buffer, size, MADV_HUGEPAGE);
      std::vector<Run> runs;
      for (int i = 0; i < 3; ++i) runs.push_back(run_once(path, way, buffer, size, total));
      if (std::strcmp(way, "hugepage") == 0) ::madvise(buffer, size, MADV_NOHUGEPAGE);
      if (std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.ok; })) {
        std::printf("%-10s %5zu KiB   not possible here (%s)\n", way, size >> 10, std::strerror(errno));
        continue;
      }
      std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
      const Run& m = runs[1];
      std::printf("%-10s %5zu KiB %10.0f %9.2f %10.1f ms\n", way, size >> 10, written / 1e6 / m.seconds,
                  m.seconds * 1e3 / (static_cast<double>(written) / (1 << 20)), m.worst * 1e3);
    }
    std::free(memory);
  }
  return 0;
}
