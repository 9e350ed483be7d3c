/*
 * Supplies the parts that `run` assembles: the application's commands, the window URL and the
 * window's specification. A panel URL that fails to parse comes back as an error value, so the
 * caller decides how to stop.
 */
#include "host/desktop/window_spec.hpp"
#include "speech/speech_commands.hpp"
#include "src/main/shell.hpp"
#include "update/commands.hpp"
#include "url/url.hpp"

namespace quelt::shell {

CommandGroup application_commands(const std::optional<std::string>& update_public_key,
                                  std::chrono::milliseconds speech_cancel_limit) {
  CommandGroup group;
  update::UpdateConfig update_config;
  // Without an override, the key that UpdateConfig starts with stays in place.
  if (update_public_key) update_config.public_key = *update_public_key;
  update::add_update_commands(group, std::move(update_config));
  add_speech_commands(group, speech_cancel_limit);
  return group;
}

Result<host::WindowUrl> choose_window_url(std::string_view panel_url) {
  using Chosen = Result<host::WindowUrl>;
  // The prefix test is on bytes and case-sensitive: "HTTPS://..." is not a web URL here.
  if (!panel_url.starts_with("http")) return Chosen::ok({host::WindowUrl::Kind::app_page, "index.html"});
  // Only the success of the parse counts; the text itself is passed on unchanged. An empty panel
  // URL has already taken the placeholder branch above.
  if (!url::parse(panel_url)) {
    return Chosen::error("invalid QUELT_PANEL_URL `" + std::string(panel_url) + "`: not an absolute URL");
  }
  return Chosen::ok({host::WindowUrl::Kind::external, std::string(panel_url)});
}

host::WindowSpec main_window(std::string_view title, host::WindowUrl url, std::string_view bridge) {
  host::WindowSpec w;
  // The test host's hooks attach only to the view with exactly this label.
  w.label = "main";
  w.url = std::move(url);
  w.title = std::string(title);
  w.inner_width = 1280;
  w.inner_height = 800;
  w.min_inner_width = 480;
  w.min_inner_height = 360;
  w.maximized = true;
  w.scripts.push_back(host::InitScript{std::string(bridge), /*top_frame_only=*/true});
  return w;
}

}  // namespace quelt::shell
