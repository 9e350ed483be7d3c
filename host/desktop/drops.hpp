#pragma once
// Files dropped on a window from another program. The engine gives a page's drop event the
// dropped files' URI list but no File objects (it hands the files only to a file input), so the
// host reads the files the user dropped and gives them to the page's drop event itself, through
// a small script in the page (host/gtk/scripts/drop_files.js). What is handed over, and how,
// is decided here; the engine glue is in host/gtk/drops.*.

#include <cstdint>
#include <string>
#include <vector>

namespace quelt::desktop {

// At most this much is read from the dropped files of one drop, all together.
inline constexpr std::uint64_t kMaxDropBytes = 64ull << 20;

struct DroppedFile {
  std::string name;             // the file's own name, without its folder
  std::string type;             // a MIME type, or "" when unknown
  std::int64_t last_modified = 0;  // milliseconds since 1970
  std::string base64;           // the file's bytes
};

// Whether files of these sizes are handed over: all of them, when together they are at most
// limit bytes; otherwise none, as a page given some of the files would act on a part.
bool drop_fits(const std::vector<std::uint64_t>& sizes, std::uint64_t limit = kMaxDropBytes);

// The script, run in the host's script world, that gives files to the page's next drop event:
// one call of that world's entry point with the files as a JSON array, the texts escaped so
// none can end the call.
std::string drop_script(const std::vector<DroppedFile>& files);

}  // namespace quelt::desktop
