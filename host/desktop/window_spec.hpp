#pragma once
// What a window is made with: the page it loads, its size and state, its initialization
// scripts. Plain values, so start-up decisions are made and tested without the toolkit.

#include <optional>
#include <string>
#include <vector>

namespace quelt::host {

struct InitScript {
  std::string source;
  bool top_frame_only = true;
};

// What a window loads: an absolute web URL, or a path into the asset table.
struct WindowUrl {
  enum class Kind { external, app_page };
  Kind kind = Kind::app_page;
  std::string value;  // the URL, or the page path without its leading "/"
};

struct WindowSpec {
  std::string label;
  WindowUrl url;
  std::string title;
  int inner_width = 800;  // logical pixels
  int inner_height = 600;
  std::optional<int> min_inner_width;
  std::optional<int> min_inner_height;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool center = false;
  std::vector<InitScript> scripts;
};

}  // namespace quelt::host
