#include "common/log.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quelt::log {

namespace {

// The field that marks a message as the shell's own: the line for standard error.
constexpr char kLineField[] = "QUELT_LINE";
constexpr std::string_view kPrefix = "quelt-plotmark: ";

std::atomic<bool> installed{false};

GLogWriterOutput write_out(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const GLogField* line = nullptr;
  for (gsize i = 0; i < count && line == nullptr; ++i) {
    if (std::strcmp(fields[i].key, kLineField) == 0) line = &fields[i];
  }
  if (line == nullptr) return g_log_writer_default(level, fields, count, data);
  std::string text(static_cast<const char*>(line->value), static_cast<std::size_t>(line->length));
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  if (isatty(STDERR_FILENO)) return G_LOG_WRITER_HANDLED;
  // Everything but the line itself, which the journal has as MESSAGE already. Without a
  // journal (no socket) the line on standard error is all there is.
  std::vector<GLogField> journal;
  journal.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    if (&fields[i] != line) journal.push_back(fields[i]);
  }
  g_log_writer_journald(level, journal.data(), journal.size(), nullptr);
  return G_LOG_WRITER_HANDLED;
}

GLogLevelFlags glib_level(Level level) {
  switch (level) {
    case Level::error: return G_LOG_LEVEL_CRITICAL;  // the journal's "err"; never fatal here
    case Level::warning: return G_LOG_LEVEL_WARNING;
    case Level::note: break;
  }
  return G_LOG_LEVEL_MESSAGE;
}

}  // namespace

void write(Level level, std::string_view line, std::string_view message, std::initializer_list<Field> fields) {
  std::vector<GLogField> all;
  all.reserve(4 + fields.size());
  all.push_back({"MESSAGE", message.data(), static_cast<gssize>(message.size())});
  all.push_back({"SYSLOG_IDENTIFIER", "quelt-plotmark", -1});
  all.push_back({"GLIB_DOMAIN", "quelt", -1});
  all.push_back({kLineField, line.data(), static_cast<gssize>(line.size())});
  for (const Field& f : fields) all.push_back({f.key, f.value.data(), static_cast<gssize>(f.value.size())});
  // Through GLib once the writer is GLib's; before, the same writer directly, so a line
  // never takes the default writer's form.
  if (installed.load(std::memory_order_acquire)) {
    g_log_structured_array(glib_level(level), all.data(), all.size());
  } else {
    write_out(glib_level(level), all.data(), all.size(), nullptr);
  }
}

void note(std::string_view text) { write(Level::note, std::string(kPrefix).append(text), text); }

void warning(std::string_view text) { write(Level::warning, std::string(kPrefix).append(text), text); }

void error(std::string_view text) { write(Level::error, text, text); }

void install_writer() {
  if (installed.exchange(true)) return;
  g_log_set_writer_func(write_out, nullptr, nullptr);
}

}  // namespace quelt::log
