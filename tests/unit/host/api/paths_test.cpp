/*
 * Pins down the path functions at three levels: purely textual operations, base directories looked
 * up in a context, and the commands that expose both to callers. The text functions get plain
 * strings, and resolve takes its working directory as an argument, so made-up paths serve
 * throughout. Directory lookups read variables, the identifier and the user-dirs text from a
 * DirContext, which the helper here fills with fixed values. The last test passes the same helper
 * to the commands, so their results can be predicted as well.
 */
#include "host/api/path_commands.hpp"
#include "host/api/paths.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace quelt;
using namespace quelt::paths;

namespace {

// One row of the normalize table: the path given and the exact text expected back.
struct Case {
  std::string in;
  std::string out;
};

TEST(Paths, Normalize) {
  // A name is cancelled by the `..` after it, and a `..` with nothing left to cancel stays in a
  // relative path but vanishes at the root: `a/../../b` gives `../b`, `/../a/..//b` gives `/b`.
  // One trailing separator survives, so `a/../` becomes `./` while `a/..` becomes `.`. Three dots
  // are an ordinary name.
  const Case cases[] = {
      {"", "."},           {".", "."},           {"./", "./"},           {"/", "/"},
      {"//", "/"},         {"///a//b///", "/a/b/"}, {"a/./b", "a/b"},    {"a/b/../c", "a/c"},
      {"a/..", "."},       {"a/../", "./"},      {"../a", "../a"},       {"a/../../b", "../b"},
      {"../../x/..", "../.."}, {"/..", "/"},     {"/../a/..//b", "/b"},  {"/a/b/c/../../..", "/"},
      {"a//b", "a/b"},     {"..", ".."},         {"...", "..."},         {"/a/.../b", "/a/.../b"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.in), c.out) << "normalize(\"" << c.in << "\")";
}

TEST(Paths, JoinAndResolve) {
  EXPECT_EQ(join({}), ".");
  EXPECT_EQ(join({"", ""}), ".");
  EXPECT_EQ(join({"a", "", "b"}), "a/b");
  // A later part with a leading separator does not start over here, unlike in resolve, where the
  // last absolute part discards those before it.
  EXPECT_EQ(join({"/a/", "/b/", "c"}), "/a/b/c");
  // The first `..` cancels `a`; the second has nothing to cancel and remains.
  EXPECT_EQ(join({"a", "..", ".."}), "..");
  EXPECT_EQ(join({"/", ".."}), "/");

  EXPECT_EQ(resolve({}, "/home/u"), "/home/u");
  EXPECT_EQ(resolve({"a/b", "../c"}, "/home/u"), "/home/u/a/c");
  EXPECT_EQ(resolve({"/x", "y", "/z", "w"}, "/cwd"), "/z/w");  // the last absolute part wins
  EXPECT_EQ(resolve({"a", ""}, "/cwd"), "/cwd/a");
  EXPECT_EQ(resolve({"a/b/"}, "/"), "/a/b");                  // no trailing separator
  // Four steps up from a directory one level deep: the surplus ones stop at the root.
  EXPECT_EQ(resolve({"../../../.."}, "/a"), "/");
}

TEST(Paths, Segments) {
  struct Row {
    std::string path, dir, base, ext;
  };
  // Trailing separators are skipped before the last segment is taken, so `/a//b.tar.gz//` has the
  // base `b.tar.gz`. The extension runs from the last dot of that segment, but a dot that opens
  // the name starts none, hence nothing for `.bashrc`. The path is not normalized first: `a/..`
  // keeps `..` as its base.
  const Row rows[] = {
      {"", ".", "", ""},
      {"/", "/", "", ""},
      {"//", "/", "", ""},
      {"a", ".", "a", ""},
      {"/a", "/", "a", ""},
      {"/a/b.txt", "/a", "b.txt", ".txt"},
      {"/a//b.tar.gz//", "/a", "b.tar.gz", ".gz"},
      {"a/b/", "a", "b", ""},
      {".bashrc", ".", ".bashrc", ""},
      {"a/..", "a", "..", ""},
      {"file.", ".", "file.", "."},
      {"..x.y", ".", "..x.y", ".y"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(dirname(r.path), r.dir) << "dirname(\"" << r.path << "\")";
    EXPECT_EQ(basename(r.path), r.base) << "basename(\"" << r.path << "\")";
    EXPECT_EQ(extname(r.path), r.ext) << "extname(\"" << r.path << "\")";
  }
  EXPECT_EQ(basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(basename("/a/.txt", ".txt"), ".txt");  // never down to nothing
  EXPECT_EQ(basename("/a/b.txt", "x"), "b.txt");
  EXPECT_TRUE(is_absolute("/"));
  EXPECT_TRUE(is_absolute("//a"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("./a"));
}

// Builds a context whose variables are only those in env; any other name reads as unset, whatever
// the machine running the test has set. Leaving out user_dirs stands for having no user-dirs text
// at all.
DirContext context(std::map<std::string, std::string> env, std::optional<std::string> user_dirs = std::nullopt) {
  DirContext c;
  // The map is captured by value because the context outlives this call. The lookup builds a
  // std::string since the map's default ordering does not accept a string_view as a key.
  c.env = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  c.identifier = "io.quelt.desktop.plotmark";
  c.executable = "/usr/bin/quelt-plotmark";
  c.user_dirs = std::move(user_dirs);
  return c;
}

// The resolved directory, or "error: " and the reason.
std::string resolved(std::string_view name, const DirContext& c) {
  Result<std::string> r = resolve_directory(name, c);
  return r ? r.value() : "error: " + r.error();
}

TEST(Paths, BaseDirectoriesFollowTheConventions) {
  const DirContext defaults = context({{"HOME", "/home/u"}});
  // With only HOME set, the other locations come from defaults below it, apart from `temp` and
  // `resource`; the latter is the folder of the executable. `desktop` has a default of its own,
  // while `download`, `audio` and `video` have none and fail further down.
  const std::pair<std::string, std::string> expected[] = {
      {"home", "/home/u"},
      {"config", "/home/u/.config"},
      {"data", "/home/u/.local/share"},
      {"localData", "/home/u/.local/share"},
      {"cache", "/home/u/.cache"},
      {"executable", "/home/u/.local/bin"},
      {"font", "/home/u/.local/share/fonts"},
      {"desktop", "/home/u/Desktop"},
      {"temp", "/tmp"},
      {"resource", "/usr/bin"},
      {"appConfig", "/home/u/.config/io.quelt.desktop.plotmark"},
      {"appData", "/home/u/.local/share/io.quelt.desktop.plotmark"},
      {"appLocalData", "/home/u/.local/share/io.quelt.desktop.plotmark"},
      {"appCache", "/home/u/.cache/io.quelt.desktop.plotmark"},
      {"appLog", "/home/u/.local/share/io.quelt.desktop.plotmark/logs"},
  };
  for (const auto& [name, path] : expected) EXPECT_EQ(resolved(name, defaults), path) << name;
  // Not defined without their variables or user-dirs entries.
  for (const char* name : {"runtime", "download", "audio", "video"}) {
    EXPECT_EQ(resolved(name, defaults), "error: unknown path") << name;
  }
  EXPECT_EQ(resolved("nowhere", defaults), "error: unknown base directory `nowhere`");
  EXPECT_EQ(resolved("home", context({})), "error: unknown path");
}

TEST(Paths, BaseDirectoriesHonourTheEnvironmentAndUserDirs) {
  // Entries may begin with `$HOME`, which is replaced by the variable's value. A relative entry
  // counts as absent, so `video` ends up undefined instead of pointing below the working
  // directory.
  const std::string user_dirs =
      "# written by xdg-user-dirs-update\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_MUSIC_DIR=\"/srv/music/\"\n"
      "XDG_VIDEOS_DIR=\"relative/ignored\"\n"
      "XDG_DESKTOP_DIR=\"$HOME\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Later\"\n";
  // HOME, XDG_CONFIG_HOME and the music entry carry extra trailing separators on purpose: results
  // must come out without them, as in `/cfg//` giving `/cfg`, and without doubled ones when
  // something is appended.
  DirContext c = context({{"HOME", "/home/u/"},
                          {"XDG_CONFIG_HOME", "/cfg//"},
                          {"XDG_DATA_HOME", "relative/data"},  // relative values are ignored
                          {"XDG_CACHE_HOME", "/c"},
                          {"XDG_RUNTIME_DIR", "/run/user/1000"},
                          {"TMPDIR", "/var/tmp/x"}},
                         user_dirs);
  EXPECT_EQ(resolved("config", c), "/cfg");
  EXPECT_EQ(resolved("appConfig", c), "/cfg/io.quelt.desktop.plotmark");
  EXPECT_EQ(resolved("data", c), "/home/u/.local/share");
  EXPECT_EQ(resolved("appCache", c), "/c/io.quelt.desktop.plotmark");
  EXPECT_EQ(resolved("runtime", c), "/run/user/1000");
  EXPECT_EQ(resolved("temp", c), "/var/tmp/x");
  EXPECT_EQ(resolved("download", c), "/home/u/Later");  // the last entry wins
  EXPECT_EQ(resolved("audio", c), "/srv/music");
  EXPECT_EQ(resolved("desktop", c), "/home/u");
  EXPECT_EQ(resolved("video", c), "error: unknown path");
}

TEST(PathCommands, DecodeArgumentsAndJoinBaseDirectories) {
  CommandGroup group;
  // The context and the working directory are handed over as functions, so the commands get both
  // from the test and not from the process.
  add_path_commands(group, [] { return context({{"HOME", "/home/u"}}); }, [] { return std::string("/work"); });
  const CommandTable table = command_table({group});
  StateRegistry state;
  std::shared_ptr<AppHandle> app;
  // Runs one command by name and turns a thrown ArgError into an error result, so the checks below
  // read argument faults and errors returned by the command in the same way.
  auto call = [&](const std::string& name, const Json& args) {
    Invocation inv{name, args, state, app, Caller{"main", "main", "quelt://localhost/"}};
    try {
      return table.at(name)(inv);
    } catch (const ArgError& e) {
      return CommandResult::error(e.what());
    }
  };
  // `/work` followed by `a` and `../b`: the `..` cancels `a`, leaving `/work/b`.
  EXPECT_EQ(call("path_resolve", {{"paths", {"a", "../b"}}}).value(), "/work/b");
  EXPECT_EQ(call("path_join", {{"paths", Json::array()}}).value(), ".");
  EXPECT_EQ(call("path_basename", {{"path", "/x/y.js"}, {"ext", ".js"}}).value(), "y");
  EXPECT_EQ(call("path_is_absolute", {{"path", "/"}}).value(), true);
  EXPECT_EQ(call("path_resolve_directory", {{"directory", "appLog"}, {"path", "today.log"}}).value(),
            "/home/u/.local/share/io.quelt.desktop.plotmark/logs/today.log");
  // An absolute path is refused here; under resolve's rule it would replace the base directory,
  // and the result would be `/etc`.
  EXPECT_EQ(call("path_resolve_directory", {{"directory", "home"}, {"path", "/etc"}}).error(),
            "path must be relative to the base directory");
  EXPECT_EQ(call("path_normalize", Json::object()).error(),
            "invalid args `path` for command `path_normalize`: command path_normalize missing required key path");
  // One element of the wrong type refuses the whole list, and the message names that element's
  // type and value.
  EXPECT_EQ(call("path_join", {{"paths", {"a", 1}}}).error(),
            "invalid args `paths` for command `path_join`: invalid type: integer `1`, expected a sequence of strings");
}

}  // namespace
