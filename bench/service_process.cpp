/*
 * Runs a program as a child process, waits for its port to answer and ends it with SIGTERM or
 * SIGKILL; also prepares the sandbox, ZooKeeper and the default configuration file. That file has
 * to be written before ServiceAtLevel() copies it. From the fork on, pid_ carries the state:
 * positive while a child is still to be reaped, -1 afterwards, which lets Stop(), Kill() and the
 * destructor follow one another.
 */
#include "bench/service_process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "bench/bench_report.h"
#include "platform/http/test_client.h"
#include "tests/support/namespace_sandbox.h"

#ifndef QS_BINARY
#error "QS_BINARY must name the built service"
#endif

namespace bench {

const char* ServiceBinary() {
  const char* other = std::getenv("QS_SERVICE_BINARY");
  return other && *other ? other : QS_BINARY;
}

std::unique_ptr<ServiceProcess> ServiceAtLevel(const std::string& level, uint16_t port, const std::string& log_path) {
  // Level and port are both in the name, so services run side by side get separate files: "debug"
  // on 8081 reads level-debug-8081.yaml.
  const std::string config = "/etc/orvan-exporter/level-" + level + "-" + std::to_string(port) + ".yaml";
  std::ifstream defaults("/etc/orvan-exporter/quorumscope.yaml");
  // A missing defaults file reads as empty text, and the new file then holds just the lines added
  // below.
  std::string text((std::istreambuf_iterator<char>(defaults)), std::istreambuf_iterator<char>());
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "port: " + std::to_string(port) + "\nlog:\n  level: " + level + "\n  log_path: " + log_path + "\n";
  if (!testsupport::WriteFile(config, text)) throw Failure("cannot write " + config);
  return std::make_unique<ServiceProcess>(std::vector<std::string>{ServiceBinary(), "-c", config}, port);
}

ServiceProcess::ServiceProcess(rlim_t open_files) : ServiceProcess({ServiceBinary()}, 8080, open_files) {}

ServiceProcess::ServiceProcess(std::vector<std::string> command, uint16_t port, rlim_t open_files)
    : port_(port), output_path_("/var/log/service-" + std::to_string(port) + ".out") {
  if (command.empty()) throw Failure("no command to start");
  std::vector<char*> argv;
  // The pointers lead into `command`, which must stay unchanged until the fork; building the array
  // here keeps allocation out of the child.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw Failure(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl() took effect triggers no death signal; the changed parent
    // pid gives that case away.
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (open_files > 0) {
      rlimit lim{open_files, open_files};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
    }
    sigset_t none;
    // Blocked and ignored signals survive execv(); a SIGTERM left blocked would make Stop() run
    // into its deadline.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (!http::testing::WaitForListener(port_)) {
    std::string output = Output();
    // A constructor that throws gets no destructor call, so the child is killed and reaped here.
    Kill();
    throw Failure(command[0] + " did not listen on 127.0.0.1:" + std::to_string(port) + "; its output:\n" + output);
  }
}

ServiceProcess::~ServiceProcess() { Kill(); }

std::string ServiceProcess::Output() const { return testsupport::ReadFile(output_path_); }

void ServiceProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t r;
  // waitpid() returns 0 while the child runs, its pid once reaped and -1 on error, so r tells the
  // three outcomes apart after the loop.
  while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r == 0) {
    Kill();
    throw Failure("the service did not stop within 10 s of SIGTERM");
  }
  // Cleared before the throws below: a reaped pid may be reused, and the destructor must not
  // signal a stranger.
  pid_ = -1;
  if (r < 0) throw Failure(std::string("waiting for the service: ") + std::strerror(errno));
  // This is the raw wait status: exit code 1 shows as 256 in the message, death by SIGTERM as 15.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Failure("the service ended with status " + std::to_string(status) + "; its output:\n" + Output());
  }
}

void ServiceProcess::Kill() {
  // kill() with -1 would signal every process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::unique_ptr<zktest::ZookeeperServer> StartSandboxedZookeeper() {
  if (std::string err = testsupport::EnterSandbox(); !err.empty()) throw Failure("sandbox: " + err);
  Say("starting ZooKeeper 3.8");
  std::string error;
  auto zookeeper = zktest::StartStandalone("mntr,srst,srvr", &error);
  if (!zookeeper) throw Failure("ZooKeeper did not start: " + error);
  // QS_BENCH_ZOOKEEPER_HOST names ZooKeeper by a host name the service must
  // look up (as the default address, localhost:2181, does) in place of the
  // address literal.
  std::string address = zookeeper->address();
  if (const char* host = std::getenv("QS_BENCH_ZOOKEEPER_HOST"); host && *host) {
    address = std::string(host) + address.substr(address.rfind(':'));
  }
  // QS_BENCH_CONFIG_LINES: more lines for the service's configuration file
  // (say "all_keys: true").
  std::string config = "zookeeper_uri: " + address + "\n";
  if (const char* lines = std::getenv("QS_BENCH_CONFIG_LINES"); lines && *lines) config += std::string(lines) + "\n";
  if (!testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", config)) {
    throw Failure("cannot write /etc/orvan-exporter/quorumscope.yaml");
  }
  return zookeeper;
}

}  // namespace bench
