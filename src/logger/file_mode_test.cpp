// The logger in file mode under concurrent use: whole lines, none lost, in
// order per thread across rotations; and the switch into file mode racing
// with threads that log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "src/logger/filerotator.h"
#include "src/logger/kv_formatter.h"
#include "src/logger/log.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

class NullWriter : public LogWriter {
 public:
  core::Error Write(std::string_view) override { return {}; }
};

class FileModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/filemode-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    base_ = dir_ + "/exporter.log";
  }
  void TearDown() override {
    Logger::Instance().SetOutput(std::make_shared<FdWriter>(2));
    Logger::Instance().SetReportCaller(false);
    InitDefaultLog();
    fs::remove_all(dir_);
  }
  // Every line of the active file and its siblings, oldest file first.
  std::vector<std::string> AllLines() const {
    std::vector<std::string> lines;
    for (int n = FileRotator::kKeepFiles - 1; n >= 0; n--) {
      std::ifstream f(n == 0 ? base_ : base_ + "." + std::to_string(n));
      for (std::string line; std::getline(f, line);) lines.push_back(line);
    }
    return lines;
  }

  std::string dir_;
  std::string base_;
};

TEST_F(FileModeTest, EveryLineLandsWholeOnceAndInOrderAcrossRotations) {
  constexpr int kThreads = 8;
  constexpr int kLines = 50;
  // About 100 bytes a line, 400 lines: 40 kB over files of 9 kB, so that
  // four rotations happen and no file is pushed past number 4.
  Init(NewFileRotator(base_, 9000, core::Duration{168 * core::Duration::kHour}), "info");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) Logf(LogLevel::Info, "thread {} line {:03}", t, i);
    });
  }
  for (auto& th : threads) th.join();

  std::map<int, int> next;  // per thread, the line number expected next
  int total = 0;
  for (const auto& line : AllLines()) {
    int t = -1, i = -1;
    size_t at = line.find("]:  thread ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "]:  thread %d line %d", &t, &i), 2) << line;
    EXPECT_TRUE(line.starts_with("[INFO] ")) << line;
    EXPECT_EQ(i, next[t]) << line;
    next[t] = i + 1;
    total++;
  }
  EXPECT_EQ(total, kThreads * kLines);
  EXPECT_TRUE(fs::exists(base_ + ".4"));
}

TEST_F(FileModeTest, SwitchingModeWhileOtherThreadsLog) {
  Logger::Instance().SetOutput(std::make_shared<NullWriter>());  // start-up lines go nowhere
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      while (!stop) LogParts(LogLevel::Warn, "racing");
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Init(NewFileRotator(base_, 1 << 20, core::Duration{168 * core::Duration::kHour}), "debug");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(Logger::Instance().level(), LogLevel::Debug);
  auto lines = AllLines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("[WARNING] ") && line.ends_with("racing")) << line;
  }
}

}  // namespace
}  // namespace logger
