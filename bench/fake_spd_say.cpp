// Stands in for the speech client in the speech benchmark: appends the monotonic clock at its
// start, in nanoseconds, and its arguments to the file named by QUELT_BENCH_SPEECH_LOG.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const char* path = std::getenv("QUELT_BENCH_SPEECH_LOG");
  if (path == nullptr) return 0;
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return 1;
  std::fprintf(f, "%lld", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "\t%s", argv[i]);
  std::fputc('\n', f);
  std::fclose(f);
  return 0;
}
