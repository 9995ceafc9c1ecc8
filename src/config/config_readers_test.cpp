// The readers of the configuration file: what each makes of a file, and
// what it reports when it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>

#include "platform/yaml/decode.h"
#include "src/config/settings_file.h"
#include "src/config/settings_schema.h"
#include "src/config/zookeeper_address.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, removed with all its contents afterwards, and a captured
// log.
class ConfigReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/readers-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  // The temporary stream is closed at the end of its statement, so the contents are in the file
  // before the path is returned. An existing file is truncated and rewritten, which keeps its
  // inode; the cache test below relies on that.
  std::string File(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << contents;
    return path;
  }

  std::string dir_;
  testsupport::LogCapture log_;
};

TEST_F(ConfigReadersTest, CommonSettingsDecodeOverTheDefaults) {
  struct Case {
    const char* yaml;
    // Says only what differs from the defaults. A key without a value is not the same as a missing
    // key: "log:" alone empties every log setting, while a file without it keeps the defaults.
    // With "port" given twice the last one wins, and a second document is ignored, so the port is
    // 2 and not 3. A bare "max_age: 168" means 168 nanoseconds.
    std::function<void(config::Settings&)> expect_change;  // applied to the defaults
    // Empty for success. A type error skips its own key and the others still apply: "max_age: 7d"
    // fails but "max_size: 1GB" is kept. A syntax error applies nothing, not even the keys before
    // it. Quoted values are cut when longer than 10 characters: 11 letters show as the first 7 and
    // "...", 10 show whole.
    const char* error;
  } cases[] = {
      {"", [](auto&) {}, ""},
      {"# only a comment\n", [](auto&) {}, ""},
      {"port: 9090\nmetricsPath: /m\n", [](auto& c) { c.port = 9090, c.metrics_path = "/m"; }, ""},
      {"port: 9090.9\n", [](auto& c) { c.port = 9090; }, ""},
      {"metricspath: /m\n", [](auto&) {}, ""},
      {"port: 1\nport: 2\n---\nport: 3\n", [](auto& c) { c.port = 2; }, ""},
      {"log:\naddress: 127.0.0.1\n", [](auto& c) { c.log = {.level = "", .log_path = "", .max_size = "", .max_age = {}}, c.address = "127.0.0.1"; }, ""},
      {"log:\n  max_age: 168\n", [](auto& c) { c.log.max_age = core::Duration{168}; }, ""},
      {"log:\n  max_age: 90m\n  level: INFO\n",
       [](auto& c) { c.log.max_age = core::Duration{90 * core::Duration::kMinute}, c.log.level = "INFO"; }, ""},
      {"address: 8080\n", [](auto& c) { c.address = "8080"; }, ""},
      {"port: \"8080\"\naddress: a\n", [](auto& c) { c.address = "a"; },
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `8080` into int"},
      {"log:\n  max_age: 7d\n  max_size: 1GB\n", [](auto& c) { c.log.max_size = "1GB"; },
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `7d` into core.Duration"},
      {"port: abcdefghijk\naddress: [1]\n", [](auto&) {},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefg...` into int\n"
       "  line 2: cannot unmarshal !!seq into string"},
      {"port: abcdefghij\n", [](auto&) {},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefghij` into int"},
      {"log: 5\n", [](auto&) {}, "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into logger.Config"},
      {"port: 1\naddress: a: b\n", [](auto&) {}, "yaml: line 2: mapping values are not allowed in this context"},
  };
  for (const auto& c : cases) {
    config::Settings got;
    config::Settings want;
    c.expect_change(want);
    core::Error err = yaml::Decode(c.yaml, config::CommonSettingsSchema(), got);
    EXPECT_EQ(err.message(), c.error) << c.yaml;
    // Compared after errors too, which checks what a failed decode leaves in the record.
    EXPECT_EQ(got, want) << c.yaml;
  }
}

TEST_F(ConfigReadersTest, UnpackReportsEachFailure) {
  struct Case {
    std::string path;
    const char* error;
    // The "@" stands for the file's path, which is known only at run time because the directory's
    // name is generated; the loop puts it in.
    const char* log;
    // "before" in the result means that the key was not touched. A file with only comments holds
    // no document and gives "EOF", whereas "~" is a document that is null: it succeeds and empties
    // both keys.
    std::pair<std::string, bool> want;  // `scrape_uri` and `insecure`
  } cases[] = {
      {File("ok.yaml", "scrape_uri: http://x\ninsecure: on\n"), "", "", {"http://x", true}},
      {dir_ + "/missing.yaml", "", "level=error msg=\"@ file not found\"\nlevel=debug msg=\"Use default config\"\n",
       {"before", false}},
      {File("empty.yaml", ""), "EOF", "", {"before", false}},
      {File("comments.yaml", "# nothing\n\n"), "EOF", "", {"before", false}},
      {File("bad.yaml", "insecure: \"yes\"\nscrape_uri: u\n"),
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `yes` into bool", "", {"u", false}},
      {File("null.yaml", "~\n"), "", "", {"", false}},
      {File("list.yaml", "- a\n"), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Settings",
       "", {"before", false}},
  };
  for (auto& c : cases) {
    log_.Clear();
    config::Settings got;
    // Values that differ from the defaults, so that a field left alone can be told from one reset
    // to its default.
    got.scrape_uri = "before";
    got.metrics_path = "/kept";
    core::Error err = config::Unpack(c.path, got);
    EXPECT_EQ(err.message(), c.error) << c.path;
    EXPECT_EQ(std::make_pair(got.scrape_uri, got.insecure), c.want) << c.path;
    EXPECT_EQ(got.metrics_path, "/kept") << c.path;  // only the scrape settings' keys apply
    std::string log = c.log;
    if (auto at = log.find('@'); at != std::string::npos) log.replace(at, 1, c.path);
    EXPECT_EQ(log_.Text(), log) << c.path;
  }
}

TEST_F(ConfigReadersTest, UnpackReportsAFileThatCannotBeOpened) {
  // A directory exists and can be opened for reading, so the failure comes only when the decoder
  // reads it, hence the "yaml: " at the start.
  fs::create_directory(dir_ + "/dir.yaml");
  log_.Clear();
  config::Settings got;
  core::Error err = config::Unpack(dir_ + "/dir.yaml", got);
  EXPECT_TRUE(err.message().starts_with("yaml: ")) << err.message();
  // A file without read permission fails at the open (root ignores modes, so
  // use a path through a file).
  std::string under_file = File("plain", "") + "/x.yaml";
  // A path that goes through a plain file cannot be resolved, so it is treated as missing and not
  // as a failed open.
  log_.Clear();
  EXPECT_EQ(config::Unpack(under_file, got).message(), "");  // no status: "not found"
  EXPECT_NE(log_.Text().find("file not found"), std::string::npos);
}

TEST_F(ConfigReadersTest, ZookeeperAddressReader) {
  // FIFOs never hold the reader: one without a writer reads as empty, one
  // whose writer has written nothing yet cannot be read.
  const std::string lonely_fifo = dir_ + "/lonely.fifo", quiet_fifo = dir_ + "/quiet.fifo";
  ASSERT_EQ(::mkfifo(lonely_fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(quiet_fifo.c_str(), 0644), 0);
  // Opened for reading and writing, which on Linux does not wait for another end. The descriptor
  // counts as a writer, so a read finds "no data yet" and not end of file; it has to stay open
  // until the cases have run.
  const int quiet_writer = ::open(quiet_fifo.c_str(), O_RDWR);
  ASSERT_GE(quiet_writer, 0);
  struct Case {
    std::string path;
    const char* uri;
    const char* error;
  } cases[] = {
      {File("a.yaml", "zookeeper_uri: zk1:2181\nport: x\n"), "zk1:2181", ""},
      {File("b.yaml", "port: 1\n"), "", ""},
      {File("c.yaml", ""), "", ""},
      {File("d.yaml", "zookeeper_uri: [a]\n"), "",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
      {File("e.yaml", "zookeeper_uri: :\n  -"), "", "yaml: line 1: "},
      {dir_ + "/none.yaml", "", "open @: no such file or directory"},
      {"/dev/zero", "", "read /dev/zero: file too large"},  // endless: refused, not read into memory
      {lonely_fifo, "", ""},
      {quiet_fifo, "", "read @: resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    auto r = config::LoadZookeeperAddress(c.path);
    std::string error = c.error;
    if (auto at = error.find('@'); at != std::string::npos) error.replace(at, 1, c.path);
    if (error.empty()) {
      // Fatal, because the next line dereferences the result.
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().message();
      EXPECT_EQ(*r, c.uri);
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_TRUE(r.error().message().starts_with(error)) << r.error().message();
    }
  }
  ::close(quiet_writer);
}

// The cached reader gives what a fresh read gives, and reads again whenever
// the file may differ from the one it read: another size, inode or time, a
// file too young to trust, a failure.
TEST_F(ConfigReadersTest, ZookeeperAddressCacheReadsAgainWhenTheFileMayDiffer) {
  using std::chrono::hours;
  using std::chrono::nanoseconds;
  // With a minimum age of zero even a file written just now is trusted, so that the steps below
  // can see the cache at work.
  config::ZookeeperAddressCache cache(nanoseconds(0));
  const std::string path = dir_ + "/zk.yaml";
  // Turns a result into one string, so that values and errors can be compared alike.
  auto load = [&](config::ZookeeperAddressCache& c) {
    auto r = c.Load(path);
    return r.ok() ? *r : "error: " + r.error().message();
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* uri;  // or "error: " and the start of the error
    // A failed open does not count as a read, so the total stays at 4 while the file is missing. A
    // decoding failure counts and is not kept: the broken file is read again at each look, giving
    // 5 and then 6.
    int reads;        // in all, after the step
  } steps[] = {
      {"first look", [&] { File("zk.yaml", "zookeeper_uri: a:1\n"); }, "a:1", 1},
      {"unchanged", [] {}, "a:1", 1},
      {"other size", [&] { File("zk.yaml", "zookeeper_uri: bb:22\n"); }, "bb:22", 2},
      {"renamed over, same size",
       [&] {
         // The new contents have the same length as the old, so the size cannot give the change
         // away; the rename brings in another inode.
         File("new.yaml", "zookeeper_uri: cc:33\n");
         fs::rename(dir_ + "/new.yaml", path);
       },
       "cc:33", 3},
      {"rewritten in place, same size and modification time",
       [&] {
         // Size, inode and modification time all end up as before. What still moves is the inode's
         // change time, which utimensat cannot set back, so a cache that compared only the
         // modification time would return the old address.
         struct stat before;
         // A fatal assertion in here leaves only this lambda; the step's checks still run.
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         File("zk.yaml", "zookeeper_uri: dd:44\n");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "dd:44", 4},
      {"unchanged again", [] {}, "dd:44", 4},
      {"removed", [&] { fs::remove(path); }, "error: open ", 4},
      {"still missing", [] {}, "error: open ", 4},
      {"back, broken", [&] { File("zk.yaml", "zookeeper_uri: [x]\n"); }, "error: yaml: unmarshal errors:", 5},
      {"still broken", [] {}, "error: yaml: unmarshal errors:", 6},
      {"mended", [&] { File("zk.yaml", "zookeeper_uri: e:5\n"); }, "e:5", 7},
  };
  // The steps build on one another through the same file and cache, so their order matters.
  for (const auto& step : steps) {
    step.change();
    const std::string got = load(cache);
    EXPECT_TRUE(got.starts_with(step.uri)) << step.what << ": " << got;
    EXPECT_EQ(cache.reads(), step.reads) << step.what;
    auto fresh = config::LoadZookeeperAddress(path);
    EXPECT_EQ(got, fresh.ok() ? *fresh : "error: " + fresh.error().message()) << step.what;
  }

  // A file changed within the last moments may change again without a trace
  // in its times: it is read every time.
  config::ZookeeperAddressCache wary(hours(1));
  // The file was written moments ago, well within the hour this cache asks for, so each of the
  // three loads reads it again.
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(load(wary), "e:5");
    EXPECT_EQ(wary.reads(), i);
  }
}

}  // namespace
