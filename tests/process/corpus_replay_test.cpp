// The fuzzers' corpora replayed through the built program: each command line
// of the option parser's corpus, and each document of the YAML corpus as the
// configuration file, either ends with a clear error (exit status 1 and a
// message on standard error), ends successfully (help), or starts a service
// that comes up and stops cleanly on SIGTERM. Never a signal, a sanitizer
// report or a hang.
//
// The program runs in a sandbox whose files are read-only except for fresh
// empty folders at /etc/orvan-exporter, /var/log and /tmp (the working
// folder), so that "@file" arguments find no file and log paths from the
// corpus cannot change the machine's files. The corpora and the program are
// read before the sandbox is sealed (the source or build tree may lie under
// /tmp), and the program runs from a copy in the fresh /tmp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/namespace_sandbox.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

struct Input {
  std::string name;
  std::string bytes;
};

std::vector<Input> Corpus(const std::string& dir) {
  std::vector<Input> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    out.push_back({entry.path().filename().string(), testsupport::ReadFile(entry.path().string())});
  }
  std::sort(out.begin(), out.end(), [](const Input& a, const Input& b) { return a.name < b.name; });
  return out;
}

// The command line of an option-parser input: its bytes split at NUL.
std::vector<std::string> Arguments(const std::string& bytes) {
  std::vector<std::string> args;
  std::string current;
  for (char c : bytes) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!bytes.empty()) args.push_back(current);
  return args;
}

// Whether a socket listens in this network namespace (only the program under
// test listens here).
bool SomethingListens() {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(testsupport::ReadFile(table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A") return true;
    }
  }
  return false;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Where the program under test is copied once the sandbox is sealed.
constexpr const char* kProgram = "/tmp/quorumscope";

// Runs the program with `args` to its end, stopping it with SIGTERM once it
// listens, and checks how it ended.
void Replay(const std::vector<std::string>& args) {
  Process p(kProgram, args);
  bool listened = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!Ended(p.pid()) && !listened && std::chrono::steady_clock::now() < deadline) {
    listened = SomethingListens();
    if (!listened) std::this_thread::sleep_for(2ms);
  }
  if (listened) p.Signal(SIGTERM);
  const bool ended = listened || Ended(p.pid());
  auto status = p.Wait(ended ? 10s : 0s);
  const std::string err = p.Stderr();
  EXPECT_TRUE(ended && !status.timed_out) << "no end within 10 s\n" << err;
  EXPECT_EQ(status.signal, 0) << err;
  if (listened) {
    EXPECT_EQ(status.code, 0) << "a started service must stop cleanly\n" << err;
  } else if (status.code == 1) {
    EXPECT_FALSE(err.empty()) << "an error exit without a message";
  } else {
    EXPECT_EQ(status.code, 0) << err;
  }
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

class CorpusReplayTest : public ::testing::Test {
 protected:
  // Reads the corpus in `dir` and the program, then seals the sandbox and
  // puts the program in its /tmp.
  std::vector<Input> Prepare(const std::string& dir) {
    auto corpus = Corpus(dir);
    const std::string program = testsupport::ReadFile(QS_BINARY);
    EXPECT_EQ(testsupport::EnterSandbox(), "");
    EXPECT_EQ(testsupport::SealFilesystem(), "");
    EXPECT_EQ(::chdir("/tmp"), 0);
    EXPECT_FALSE(program.empty());
    EXPECT_TRUE(testsupport::WriteFile(kProgram, program));
    EXPECT_EQ(::chmod(kProgram, 0755), 0);
    return corpus;
  }
};

TEST_F(CorpusReplayTest, OptionParserCorpus) {
  auto corpus = Prepare(QS_FLAGS_CORPUS);
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(corpus.empty());
  for (const auto& input : corpus) {
    SCOPED_TRACE(input.name);
    Replay(Arguments(input.bytes));
  }
}

TEST_F(CorpusReplayTest, ConfigurationCorpus) {
  auto corpus = Prepare(QS_YAML_CORPUS);
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(corpus.empty());
  const std::string config = "/etc/orvan-exporter/replayed.yaml";
  for (const auto& input : corpus) {
    SCOPED_TRACE(input.name);
    ASSERT_TRUE(testsupport::WriteFile(config, input.bytes));
    Replay({"-c", config});
  }
}

}  // namespace
