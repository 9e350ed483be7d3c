#pragma once
// The command permission table and the access decision the host makes before every command
// call: which windows, web views and pages may call which commands.

#include "call/authorizer.hpp"
#include "call/command.hpp"
#include "call/result.hpp"
#include "url/pattern.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelt::acl {

// Pages the application serves itself, from its own scheme.
struct LocalPages {};

using OriginRule = std::variant<LocalPages, url::UrlPattern>;

struct GrantEntry {
  std::string window_pattern;                 // shell glob on the calling window's label
  std::vector<std::string> webview_patterns;  // shell globs on the calling web view's label
  OriginRule origin;
  std::optional<Json> scope;
};

using GrantMap = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct CommandPermissionTable {
  GrantMap allowed;
  GrantMap denied;
};

// Shell-style glob match of a label, fnmatch(3) without flags.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether page lies under local_base, the parsed base URL of the host's own scheme: same
// scheme, host and port, no credentials, and a path under the base's path. Both URLs are in
// the parser's serialised form, so this is a prefix test on their hrefs.
bool is_local_page(const url::Url& page, const url::Url& local_base);

// The access decision: a matching denied entry refuses; a command absent from the allowed
// table is refused; otherwise its grant entries are tried in order and the first whose
// labels and origin rule match the caller allows the call.
bool decide(const CommandPermissionTable& table, const url::Url& local_base, std::string_view command,
            const Caller& caller);

// The host's Authorizer over a fixed table.
class PermissionAuthorizer final : public Authorizer {
 public:
  PermissionAuthorizer(CommandPermissionTable table, url::Url local_base)
      : table_(std::move(table)), local_base_(std::move(local_base)) {}

  bool allows(std::string_view command, const Caller& caller) const override {
    return decide(table_, local_base_, command, caller);
  }

  const CommandPermissionTable& table() const { return table_; }

 private:
  CommandPermissionTable table_;
  url::Url local_base_;
};

}  // namespace quelt::acl
