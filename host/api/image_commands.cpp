// The images group of the page API: images made from RGBA data, encoded bytes or a file,
// kept in the resource table and read back as RGBA and size.
#include "host/api/context.hpp"
#include "host/api/image_codec.hpp"

#include <nlohmann/json.hpp>

namespace quelt::host {

namespace {

// Shared end of the creating commands: a failed Result becomes the command's error and adds
// nothing to the table. Otherwise the image moves into the table, and the page gets back the value
// add returns.
CommandResult store(HostContext& host, Result<Image> made) {
  if (!made) return CommandResult::error(made.error());
  return CommandResult::ok(host.resources().add(std::make_shared<Image>(std::move(made).value())));
}

// Looks up the image named by "rid" before running f, so f deals only with turning an Image into
// JSON. The handler holds host by reference, so host must outlive it.
template <class F>
Handler on_image(HostContext& host, F f) {
  return [&host, f](Invocation& inv) -> CommandResult {
    Args a(inv.command, inv.args);
    return CommandResult::ok(f(*resource_arg<Image>(host.resources(), a, "rid")));
  };
}

}  // namespace

void add_image_commands(CommandGroup& t, HostContext& host) {
  t["image_new"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::vector<std::uint8_t> rgba = bytes_arg(a, "rgba");
    auto width = a.required<std::uint64_t>("width");
    auto height = a.required<std::uint64_t>("height");
    // Checked before narrowing: a width of 4294967297 would become 1, and with height 1 four bytes
    // would then pass the length check.
    if (width > UINT32_MAX || height > UINT32_MAX) return CommandResult::error("image is too large");
    return store(host, image_from_rgba(std::move(rgba), static_cast<std::uint32_t>(width),
                                       static_cast<std::uint32_t>(height)));
  };
  t["image_from_bytes"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    std::vector<std::uint8_t> bytes = bytes_arg(a, "bytes");
    return store(host, decode_image(bytes));
  };
  t["image_from_path"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    return store(host, decode_image_file(a.required<std::string>("path")));
  };
  // The pixels return as a JSON array of numbers, the form image_new accepts; a 2x2 image gives
  // 16.
  t["image_rgba"] = on_image(host, [](const Image& i) { return Json(i.rgba()); });
  t["image_size"] = on_image(host, [](const Image& i) { return Json{{"width", i.width()}, {"height", i.height()}}; });
}

}  // namespace quelt::host
