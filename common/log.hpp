#pragma once
// The shell's one way to say what it did or met: GLib structured logging, written by the
// shell's own writer to standard error as one line, and to the systemd journal as well when
// standard error is not a terminal (a program started from the desktop). Messages of GLib,
// GTK and the engine keep GLib's default writer.

#include <initializer_list>
#include <string_view>

namespace quelt::log {

// error: the program cannot go on; warning: something failed; note: what the shell did.
enum class Level { error, warning, note };

// A journal field besides the message, such as QUELT_URL.
struct Field {
  const char* key;
  std::string_view value;
};

// Writes line to standard error as it is, and message (with fields) to the journal when
// standard error is not a terminal.
void write(Level level, std::string_view line, std::string_view message, std::initializer_list<Field> fields = {});

// "quelt-plotmark: text" on standard error; text in the journal.
void note(std::string_view text);
void warning(std::string_view text);
// text on standard error and in the journal, as it is: a message of its own form.
void error(std::string_view text);

// Makes the shell's writer GLib's writer for the whole process. The program calls it once,
// at its start; before that, write() goes straight to the same writer.
void install_writer();

}  // namespace quelt::log
