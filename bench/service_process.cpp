#include "bench/service_process.h"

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
namespace {

constexpr const char* kOutputPath = "/var/log/service.out";

}  // namespace

ServiceProcess::ServiceProcess(rlim_t open_files) {
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw Failure(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(kOutputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (open_files > 0) {
      rlimit lim{open_files, open_files};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) ::_exit(126);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execl(QS_BINARY, QS_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!http::testing::WaitForListener(port())) {
    std::string output = Output();
    Kill();
    throw Failure("the service did not listen on 127.0.0.1:8080; its output:\n" + output);
  }
}

ServiceProcess::~ServiceProcess() { Kill(); }

std::string ServiceProcess::Output() const { return testsupport::ReadFile(kOutputPath); }

void ServiceProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r == 0) {
    Kill();
    throw Failure("the service did not stop within 10 s of SIGTERM");
  }
  pid_ = -1;
  if (r < 0) throw Failure(std::string("waiting for the service: ") + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Failure("the service ended with status " + std::to_string(status) + "; its output:\n" + Output());
  }
}

void ServiceProcess::Kill() {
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
  if (!testsupport::WriteFile("/etc/orvan-exporter/quorumscope.yaml", "zookeeper_uri: " + zookeeper->address() + "\n")) {
    throw Failure("cannot write /etc/orvan-exporter/quorumscope.yaml");
  }
  return zookeeper;
}

}  // namespace bench
