#include "host/gtk/app.hpp"
#include "src/main/shell.hpp"
#include "url/url.hpp"

namespace quelt::shell {

std::variant<host::WindowUrl, InvalidPanelUrl> choose_window_url(std::string_view panel_url) {
  // The prefix test is on bytes and case-sensitive: "HTTPS://..." is not a web URL here.
  if (panel_url.size() < 4 || panel_url.substr(0, 4) != "http") {
    return host::WindowUrl{host::WindowUrl::Kind::app_page, "index.html"};
  }
  if (!url::parse(panel_url)) {
    return InvalidPanelUrl{"invalid QUELT_PANEL_URL `" + std::string(panel_url) + "`: not an absolute URL"};
  }
  return host::WindowUrl{host::WindowUrl::Kind::external, std::string(panel_url)};
}

host::WindowSpec main_window(std::string_view title, host::WindowUrl url, std::string_view bridge) {
  host::WindowSpec w;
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
