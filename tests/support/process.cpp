/*
 * Forks and executes a program whose standard output and error each flow through a pipe into a
 * string, with one reader thread per pipe. mu_ guards both strings and open_streams_, and cv_
 * wakes WaitFor on every chunk and at the end of each stream. Wait reaps the child and joins the
 * readers, so the text fetched after it is complete. The destructor kills and reaps a child that
 * was not waited for.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace testsupport {

Process::Process(const std::string& binary, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& argv0) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the executed program; the copies that dup2 puts on 1
  // and 2 lack the flag and survive. On failure pid_ stays -1, so Wait returns the default status.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv_s{argv0.empty() ? binary : argv0};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers refer into argv_s, which must not change before execve. Everything is allocated
  // before the fork, because another thread could hold the allocator's lock at that moment.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; e++) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // Default signal handling and mask in the child, whatever the test did.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  open_streams_ = 2;
  auto reader = [this](int fd, std::string* sink) {
    char buf[4096];
    ssize_t n;
    // An interrupted read goes round again; 0, meaning that no write end is left open, or another
    // error ends the loop.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n <= 0) continue;
      std::lock_guard lock(mu_);
      sink->append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    open_streams_--;
    cv_.notify_all();
  };
  out_reader_ = std::thread(reader, out[0], &out_);
  err_reader_ = std::thread(reader, err[0], &err_);
}

Process::~Process() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(5));
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void Process::Signal(int sig) {
  if (pid_ > 0 && !waited_) ::kill(pid_, sig);
}

std::string Process::Stdout() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::Stderr() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::WaitFor(const std::string& stream, std::string_view needle, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate also holds once both streams have ended, so the needle is looked up again to
  // tell a match from an end.
  return cv_.wait_for(lock, timeout, [&] { return stream.find(needle) != std::string::npos || open_streams_ == 0; }) &&
         stream.find(needle) != std::string::npos;
}

bool Process::WaitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitFor(err_, needle, timeout);
}

bool Process::WaitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitFor(out_, needle, timeout);
}

ExitStatus Process::Wait(std::chrono::milliseconds deadline) {
  // The pid is already reaped on a second call, so the stored result is returned.
  if (waited_ || pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + deadline;
  int wstatus = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) break;
    // The flag makes the kill happen once; the loop then goes on until the child is reaped.
    if (std::chrono::steady_clock::now() >= until && !status_.timed_out) {
      status_.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waited_ = true;
  if (WIFEXITED(wstatus)) status_.code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) status_.signal = WTERMSIG(wstatus);
  // Let the readers drain what the program wrote last.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return status_;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // "a\n\nb" gives "a", "", "b", while "a\n" gives only "a".
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace testsupport
