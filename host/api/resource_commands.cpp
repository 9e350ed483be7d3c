// The resources group of the page API: closing any resource by id.
#include "host/api/context.hpp"
#include "host/api/menu_model.hpp"

#include <nlohmann/json.hpp>

namespace quelt::host {

void add_resource_commands(CommandGroup& t, HostContext& host) {
  t["resource_close"] = [&host](Invocation& inv) {
    Args a(inv.command, inv.args);
    ResourceId rid = a.required<std::uint64_t>("rid");
    if (!MenuModel::close(host.resources(), rid)) return CommandResult::error(invalid_resource_text(rid));
    return CommandResult::ok();
  };
}

}  // namespace quelt::host
