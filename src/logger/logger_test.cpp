/*
 * Drives the process-wide logger through its public calls and compares the exact bytes that reach
 * an in-memory output. The logger outlives each test, so the fixture installs its own layout,
 * output and level beforehand and puts the defaults back afterwards. Tests of failed writes and of
 * the standard output echo capture the file descriptor instead, because those bytes do not pass
 * through the logger's output.
 */
#include "src/logger/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/logger/held_lines.h"
#include "src/logger/kv_formatter.h"
#include "src/logger/log.h"
#include "src/logger/output.h"
#include "tests/support/capture_fd.h"

namespace logger {
namespace {

// Stores the bytes of each successful Write as one element, so the size of `lines` counts writes,
// not log lines: a batch of four lines is one element. Tests read `lines` without the mutex, on
// the logging thread or after joining the threads that logged.
class MemoryWriter : public LogWriter {
 public:
  core::Error Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    // A failing write stores nothing, which matches a dropped line.
    if (fail) return core::Error::New("disk on fire");
    lines.emplace_back(bytes);
    return {};
  }
  std::mutex mu;
  std::vector<std::string> lines;
  bool fail = false;
};

// Keeps the last record the logger formatted.
class RecordingFormatter : public Formatter {
 public:
  // The record belongs to the test and must outlive the last line formatted through this object.
  explicit RecordingFormatter(LogRecord* out) : out_(out) {}
  std::string Format(const LogRecord& r) override {
    *out_ = r;
    return r.message + "\n";
  }

 private:
  LogRecord* out_;
};

// Counts how often it is formatted.
struct Costly {
  // A pointer, so the counter can be raised through the const reference that formatting receives.
  std::atomic<int>* formatted;
};

}  // namespace
}  // namespace logger

// A specialisation of a fmt template cannot be declared inside namespace logger, so that namespace
// is closed above and reopened below. It has to come before the first Logf that takes a Costly.
template <>
struct fmt::formatter<logger::Costly> : fmt::formatter<std::string_view> {
  auto format(const logger::Costly& c, format_context& ctx) const {
    c.formatted->fetch_add(1);
    return fmt::formatter<std::string_view>::format("costly", ctx);
  }
};

namespace logger {
namespace {

// googletest builds a new fixture object for each test, so out_ starts empty and with `fail` off.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::Instance().SetFormatter(std::make_unique<KeyValueFormatter>(2, false));
    Logger::Instance().SetOutput(out_);
    Logger::Instance().SetLevel(LogLevel::Info);
  }
  void TearDown() override {
    // InitDefaultLog sets the level and the layout but leaves the output and the caller flag
    // alone, so these two are put back by hand.
    Logger::Instance().SetOutput(std::make_shared<FdWriter>(2));
    Logger::Instance().SetReportCaller(false);
    InitDefaultLog();
  }
  std::shared_ptr<MemoryWriter> out_ = std::make_shared<MemoryWriter>();
};

// A message passes when its level's number is not above the configured one. With Info configured,
// a Debug message must leave both the line count and the format count at 0, which shows that the
// level test comes before the formatting.
TEST_F(LoggerTest, FiltersByLevelBeforeFormatting) {
  std::atomic<int> formatted{0};
  struct Case {
    LogLevel configured;
    LogLevel message;
    bool written;
  } cases[] = {
      {LogLevel::Info, LogLevel::Debug, false}, {LogLevel::Info, LogLevel::Info, true},
      {LogLevel::Warn, LogLevel::Info, false},  {LogLevel::Warn, LogLevel::Error, true},
      {LogLevel::Debug, LogLevel::Debug, true},
  };
  for (const auto& c : cases) {
    Logger::Instance().SetLevel(c.configured);
    out_->lines.clear();
    formatted = 0;
    Logf(c.message, "value {}", Costly{&formatted});
    EXPECT_EQ(out_->lines.size(), c.written ? 1u : 0u);
    EXPECT_EQ(formatted.load(), c.written ? 1 : 0);
  }
}

TEST_F(LoggerTest, FacadeBuildsMessages) {
  core::Error err = core::Error::New("boom");
  LogParts(LogLevel::Info, "Failed to unpack config: ", err);
  // Two errors are both non-text, so a blank goes between them: "boom boom".
  LogParts(LogLevel::Info, err, err);
  LogParts(LogLevel::Info, 1, 2, "x", 3);
  // The line feed in the message comes out escaped inside the quotes; the one that ends the line
  // is added by the layout.
  Logf(LogLevel::Info, "{} version: {}\n", "quorumscope", "1.0.0");
  Logf(LogLevel::Info, "wait {}", core::Duration{1500 * core::Duration::kMillisecond});
  // Fields is a map ordered by name, so command is printed before error although it is given
  // second.
  LogWithFields(LogLevel::Error, {{"error", err}, {"command", "mntr"}}, "Sending");
  EXPECT_EQ(out_->lines, (std::vector<std::string>{
                             "level=info msg=\"Failed to unpack config: boom\"\n",
                             "level=info msg=\"boom boom\"\n",
                             "level=info msg=\"1 2x3\"\n",
                             "level=info msg=\"quorumscope version: 1.0.0\\n\"\n",
                             "level=info msg=\"wait 1.5s\"\n",
                             "level=error msg=Sending command=mntr error=boom\n",
                         }));
}

TEST_F(LoggerTest, ReportsTheCallerOnlyWhenAskedTo) {
  LogRecord last;
  // `last` is gone when TearDown replaces this formatter, so nothing may be logged between the end
  // of the test body and that replacement.
  Logger::Instance().SetFormatter(std::make_unique<RecordingFormatter>(&last));
  LogParts(LogLevel::Info, "no caller");
  EXPECT_FALSE(last.has_caller);
  Logger::Instance().SetReportCaller(true);
  // The logging call must stay on the very next source line; anything put between the two makes
  // the expected number wrong.
  const uint32_t line = __LINE__ + 1;
  Logf(LogLevel::Info, "with caller");
  EXPECT_TRUE(last.has_caller);
  EXPECT_EQ(last.caller_line, line);
  EXPECT_TRUE(std::string_view(last.caller_file).ends_with("logger_test.cpp")) << last.caller_file;
}

TEST_F(LoggerTest, ReportsAFailedWriteOnStandardError) {
  out_->fail = true;
  // Capturing starts before the first failing call, as each report is written during the call
  // itself.
  testsupport::CaptureFd err(2);
  LogParts(LogLevel::Info, "lost");
  LogParts(LogLevel::Info, "lost too");
  EXPECT_EQ(err.Take(), "Failed to write to log, disk on fire\nFailed to write to log, disk on fire\n");
}

// The lines of a batch, held lines released into it among them, go out with
// one write in the order they were logged; lines above the level are not
// taken, and a batch inside another joins it.
TEST_F(LoggerTest, ABatchWritesItsLinesInOrderWithOneWrite) {
  HeldLines held;
  held.HoldParts(LogLevel::Warn, "held");
  held.HoldParts(LogLevel::Debug, "held, above the level");
  {
    LineBatch batch;
    LogParts(LogLevel::Info, "first");
    LogParts(LogLevel::Debug, "above the level");
    // Held lines take their place at the release, not when they were held, so "held" comes after
    // "first".
    held.Release();
    {
      LineBatch inner;
      LogWithFields(LogLevel::Error, {{"command", "srst"}}, "inner");
    }
    // The inner batch has ended by now, yet nothing is written: its line went into the outer one.
    EXPECT_TRUE(out_->lines.empty());
    LogParts(LogLevel::Info, "last");
  }
  LogParts(LogLevel::Info, "after");
  // The first four literals have no commas between them and form one string, hence one write;
  // "after" was logged outside the batch and is a second.
  EXPECT_EQ(out_->lines, (std::vector<std::string>{
                             "level=info msg=first\n"
                             "level=warning msg=held\n"
                             "level=error msg=inner command=srst\n"
                             "level=info msg=last\n",
                             "level=info msg=after\n",
                         }));
  out_->lines.clear();
  { LineBatch empty; }
  // The earlier release emptied `held`, so releasing again writes nothing, just like the empty
  // batch above.
  held.Release();
  EXPECT_TRUE(out_->lines.empty());
}

// Held lines released outside a batch also share one write; a failed one is
// reported for each of its lines.
TEST_F(LoggerTest, ReleasedLinesShareOneWriteAndAFailureNamesEach) {
  HeldLines held;
  held.HoldParts(LogLevel::Info, "one");
  held.HoldParts(LogLevel::Info, "two");
  held.Release();
  EXPECT_EQ(out_->lines, std::vector<std::string>{"level=info msg=one\nlevel=info msg=two\n"});
  out_->fail = true;
  testsupport::CaptureFd err(2);
  {
    // The inner scope ends the batch, and with it comes the write, before Take reads the captured
    // bytes.
    LineBatch batch;
    LogParts(LogLevel::Info, "lost");
    LogParts(LogLevel::Info, "lost too");
  }
  EXPECT_EQ(err.Take(), "Failed to write to log, disk on fire\nFailed to write to log, disk on fire\n");
}

TEST_F(LoggerTest, LogOutputEchoesToStandardOutputWithoutLineFeed) {
  testsupport::CaptureFd out(1);
  LogOutput("Shutting down server...");
  EXPECT_EQ(out.Take(), "Shutting down server...");
  // The log line has its own line feed, while the echo on descriptor 1 has none.
  EXPECT_EQ(out_->lines, std::vector<std::string>{"level=info msg=\"Shutting down server...\"\n"});
}

TEST_F(LoggerTest, InitSetsTheLevelFromItsWord) {
  struct Case {
    const char* word;
    LogLevel level;
    bool warns;
  } cases[] = {
      {"info", LogLevel::Info, false}, {"INFO", LogLevel::Info, false}, {"Debug", LogLevel::Debug, false},
      {"warn", LogLevel::Warn, false}, {"warning", LogLevel::Warn, true}, {"error", LogLevel::Warn, true},
      {"", LogLevel::Warn, true}, {"\u0130NFO", LogLevel::Info, false},  // I with a dot lowers to a plain i
  };
  for (const auto& c : cases) {
    out_->lines.clear();
    // A null output keeps the fixture's writer in place, so the two warnings for an unknown word
    // land in out_.
    Init(nullptr, c.word);
    EXPECT_EQ(Logger::Instance().level(), c.level) << c.word;
    EXPECT_EQ(out_->lines.size(), c.warns ? 2u : 0u) << c.word;
  }
  out_->lines.clear();
  Init(nullptr, "Warning");
  // The warning shows the word after lowering: "Warning" appears as "warning".
  EXPECT_EQ(out_->lines[0], "level=warning msg=\"unknown log level: warning, use default level: warn\"\n");
  EXPECT_EQ(out_->lines[1], "level=warning msg=\"support level is [debug,info,warn]\"\n");
}

// The level flips between Debug and Info, and both let Info messages through, so no line may be
// lost: 8 threads times 500 lines must give exactly 4000.
TEST_F(LoggerTest, ConcurrentLinesStayWholeWhileTheLevelChanges) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    while (!stop) {
      Logger::Instance().SetLevel(LogLevel::Debug);
      Logger::Instance().SetLevel(LogLevel::Info);
    }
  });
  for (int t = 0; t < kThreads; t++) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) Logf(LogLevel::Info, "thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // Stopped after the writers are joined, so the flipper is not told to end while they still log.
  stop = true;
  flipper.join();
  ASSERT_EQ(out_->lines.size(), size_t{kThreads * kLines});
  for (const auto& line : out_->lines) EXPECT_TRUE(line.starts_with("level=info msg=\"thread ")) << line;
}

}  // namespace
}  // namespace logger
