// The update commands through the real call path: argument decoding, the slot's states,
// poisoning and the progress event.
#include "support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quelt::update {
namespace {

using namespace testing;

using UpdateCommands = UpdateTest;

TEST_F(UpdateCommands, BeginReturnsThePathAndResetsTheSlot) {
  auto r = h.begin({{"filename", "C:\\Downloads\\My Setup (2).EXE"}, {"total", 8}});
  ASSERT_TRUE(r.is_ok()) << r.error();
  const std::string path = (update_dir() / "MySetup2.EXE").string();
  EXPECT_EQ(r.value(), path);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  // Created without any execute bit (0666 less the umask).
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
  UpdateFields f = h.fields();
  EXPECT_EQ(f.path, path);
  EXPECT_EQ(f.total, 8u);
  EXPECT_EQ(f.received, 0u);
  EXPECT_FALSE(f.signature.has_value());

  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  ASSERT_TRUE(h.begin({{"filename", "other.deb"}, {"total", nullptr}, {"signature", "sig text"}}).is_ok());
  f = h.fields();
  EXPECT_EQ(f.path, (update_dir() / "other.deb").string());
  EXPECT_EQ(f.total, 0u);
  EXPECT_EQ(f.received, 0u);
  EXPECT_EQ(f.signature, "sig text");
}

TEST_F(UpdateCommands, NameFailuresTouchNeitherSlotNorDisk) {
  ASSERT_TRUE(h.begin({{"filename", "first.deb"}, {"total", 3}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  fs::remove_all(update_dir());
  auto bad = h.begin({{"filename", "dir/"}});
  ASSERT_FALSE(bad.is_ok());
  EXPECT_EQ(bad.error(), "bad installer name");
  auto kind = h.begin({{"filename", "../../.bashrc"}});
  ASSERT_FALSE(kind.is_ok());
  EXPECT_EQ(kind.error(), "unsupported installer kind");
  EXPECT_FALSE(fs::exists(update_dir()));
  UpdateFields f = h.fields();
  EXPECT_EQ(f.path, (update_dir() / "first.deb").string());
  EXPECT_EQ(f.received, 3u);
}

TEST_F(UpdateCommands, ArgumentsAreDecodedBeforeAnythingHappens) {
  ASSERT_TRUE(h.begin({{"filename", "first.deb"}, {"total", 3}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  const std::string begin_total = "invalid args `total` for command `quelt_update_begin`: ";
  struct Case {
    const char* command;
    const char* args;  // JSON text as a page would send it
    std::string error;
  } cases[] = {
      {"quelt_update_begin", R"({"filename":"new.deb","total":-1})",
       begin_total + "invalid value: integer `-1`, expected u64"},
      {"quelt_update_begin", R"({"filename":"new.deb","total":1.5})",
       begin_total + "invalid type: floating point `1.5`, expected u64"},
      {"quelt_update_begin", R"({"filename":"new.deb","total":1e3})",
       begin_total + "invalid type: floating point `1000.0`, expected u64"},
      {"quelt_update_begin", R"({"filename":"new.deb","total":18446744073709551616})",
       begin_total + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"quelt_update_begin", R"({"filename":"new.deb","total":"5"})",
       begin_total + "invalid type: string \"5\", expected u64"},
      {"quelt_update_begin", R"({"total":5})",
       "invalid args `filename` for command `quelt_update_begin`: command quelt_update_begin missing required key "
       "filename"},
      {"quelt_update_begin", R"({"filename":["new.deb"]})",
       "invalid args `filename` for command `quelt_update_begin`: invalid type: sequence, expected a string"},
      {"quelt_update_begin", R"({"filename":"new.deb","signature":7})",
       "invalid args `signature` for command `quelt_update_begin`: invalid type: integer `7`, expected a string"},
      {"quelt_update_chunk", R"({})",
       "invalid args `data` for command `quelt_update_chunk`: command quelt_update_chunk missing required key data"},
      {"quelt_update_chunk", R"({"data":null})",
       "invalid args `data` for command `quelt_update_chunk`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = h.dispatcher->dispatch(c.command, std::string_view(c.args), Caller{"main", "main", "https://app.quelt.io/"});
    ASSERT_FALSE(r.is_ok()) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  EXPECT_FALSE(fs::exists(update_dir() / "new.deb"));
  UpdateFields f = h.fields();
  EXPECT_EQ(f.path, (update_dir() / "first.deb").string());
  EXPECT_EQ(f.total, 3u);
  EXPECT_EQ(f.received, 3u);
  EXPECT_EQ(h.app->events().size(), 1u) << "only the one good chunk emits";
}

// A build without an update key can never install, so it takes no download either: begin
// fails before any name check, and no directory or file is made.
TEST_F(UpdateCommands, BeginWithoutAnUpdateKeyRefusesAtOnce) {
  for (const char* key : {"", "not a key line"}) {
    Harness keyless(test_config(key));
    for (const char* name : {"new.deb", "../../.bashrc"}) {
      auto r = keyless.begin({{"filename", name}, {"total", 3}, {"signature", "sig text"}});
      ASSERT_FALSE(r.is_ok()) << key;
      EXPECT_EQ(r.error(), "no update key") << key;
    }
    EXPECT_FALSE(fs::exists(update_dir())) << key;
    EXPECT_FALSE(keyless.fields().path.has_value()) << key;
    auto chunk = keyless.chunk("QUJD");
    ASSERT_FALSE(chunk.is_ok());
    EXPECT_EQ(chunk.error(), "no download in progress");
  }
}

TEST_F(UpdateCommands, IdleSlotHasNoDownload) {
  for (auto r : {h.chunk("QUJD"), h.install()}) {
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error(), "no download in progress");
  }
  EXPECT_TRUE(h.app->events().empty());
}

TEST_F(UpdateCommands, OneProgressEventPerSuccessfulChunk) {
  ASSERT_TRUE(h.begin({{"filename", "p.deb"}, {"total", 8}}).is_ok());
  auto first = h.chunk("QQ==");
  ASSERT_TRUE(first.is_ok());
  EXPECT_EQ(first.value(), 1);
  EXPECT_EQ(h.chunk("QUJD!").error(), "bad base64");
  auto empty = h.chunk("");
  ASSERT_TRUE(empty.is_ok());
  EXPECT_EQ(empty.value(), 1);
  ASSERT_TRUE(h.chunk("QUJDREVGRw==").is_ok());  // 7 bytes: complete
  ASSERT_TRUE(h.chunk("SA").is_ok());            // one past the declared size is still taken
  fs::remove(update_dir() / "p.deb");
  EXPECT_FALSE(h.chunk("QUJD").is_ok());

  using E = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(h.app->events(), (E{
                                 {"quelt://update-progress", R"({"received":1,"total":8,"percent":13})"},
                                 {"quelt://update-progress", R"({"received":1,"total":8,"percent":13})"},
                                 {"quelt://update-progress", R"({"received":8,"total":8,"percent":100})"},
                                 {"quelt://update-progress", R"({"received":9,"total":8,"percent":100})"},
                             }));
  EXPECT_EQ(h.fields().received, 9u);

  ASSERT_TRUE(h.begin({{"filename", "p.deb"}}).is_ok());
  ASSERT_TRUE(h.chunk("QUJD").is_ok());
  EXPECT_EQ(h.app->events().back().second, R"({"received":3,"total":0,"percent":-1})");
}

// An application handle whose emit always fails, and a call path without any handle.
class ThrowingApp : public RecordingApp {
 public:
  void emit_serialized(std::string_view, std::string_view) override { throw std::runtime_error("closed"); }
};

TEST_F(UpdateCommands, EmitFailuresAndAMissingHandleAreIgnored) {
  StateRegistry state;
  state.manage<UpdateSlot>();
  CommandGroup group;
  add_update_commands(group, test_config());
  const CommandTable table = command_table({group});
  for (std::shared_ptr<AppHandle> app : {std::shared_ptr<AppHandle>(std::make_shared<ThrowingApp>()),
                                         std::shared_ptr<AppHandle>()}) {
    Dispatcher d(table, std::make_shared<AllowAll>(), state, app);
    Caller caller{"main", "main", "https://app.quelt.io/"};
    ASSERT_TRUE(d.dispatch("quelt_update_begin", Json{{"filename", "e.deb"}}, caller).is_ok());
    auto r = d.dispatch("quelt_update_chunk", Json{{"data", "QUJD"}}, caller);
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value(), 3);
  }
}

// Leaves one locked section of slot by an exception, as a command that fails abnormally would.
void throw_through_lock(UpdateSlot& slot) {
  try {
    auto guard = slot.lock();
    throw std::runtime_error("failed inside the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(UpdateSlotLock, OnlyAnExceptionLeavingTheSectionPoisonsIt) {
  UpdateSlot slot;
  { auto guard = slot.lock(); }
  {
    auto guard = slot.lock();
    try {
      throw std::runtime_error("caught inside the section");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(slot.lock().poisoned());
  throw_through_lock(slot);
  EXPECT_TRUE(slot.lock().poisoned());
  EXPECT_TRUE(slot.lock().poisoned()) << "never cleared";
}

TEST_F(UpdateCommands, APoisonedSlotRefusesEveryCommandForGood) {
  ASSERT_TRUE(h.begin({{"filename", "a.deb"}, {"total", 3}}).is_ok());
  throw_through_lock(*h.state.get<UpdateSlot>());

  // Begin still makes its file before the lock.
  auto begin = h.begin({{"filename", "fresh.deb"}});
  ASSERT_FALSE(begin.is_ok());
  EXPECT_EQ(begin.error(), "state poisoned");
  EXPECT_TRUE(fs::exists(update_dir() / "fresh.deb"));
  EXPECT_EQ(h.chunk("QUJD").error(), "state poisoned");
  EXPECT_EQ(fs::file_size(update_dir() / "a.deb"), 0u) << "the refused chunk wrote nothing";
  EXPECT_EQ(h.install().error(), "state poisoned");
  EXPECT_EQ(h.chunk("QUJD!").error(), "bad base64") << "decoding comes before the lock";
  EXPECT_EQ(h.chunk("QUJD").error(), "state poisoned");
  EXPECT_TRUE(h.app->events().empty());
}

}  // namespace
}  // namespace quelt::update
