/*
 * Starts ZooKeeper servers as child processes and questions them with four-letter words on their
 * plain client port. The ZookeeperServer constructor only forks; WaitForModes then polls Running
 * and Mode until the reported modes are the wanted ones, for one server or for an ensemble. Stop
 * ends the process group and removes the folder, so a log has to be read before it. A positive
 * pid_ marks a child still to be reaped, which is what Running and Stop go by.
 */
#include "tests/zookeeper/real_zookeeper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/http/test_client.h"

namespace zktest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, so Log also works before the server has
// written anything.
std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

std::optional<std::string> FourLetterWord(uint16_t port, std::string_view word, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int fd = http::testing::Connect(port);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> reply;
  if (::send(fd, word.data(), word.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(word.size())) {
    std::string got;
    for (;;) {
      // Each poll gets only what is left of the one deadline, so a server that sends its reply in
      // small pieces cannot stretch the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;  // a server that is still starting may never close
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[8192];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        // Only the server's close makes the text a reply. After a time-out or an error the part
        // received so far is dropped and the caller gets nullopt.
        reply = std::move(got);
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

std::optional<std::string> MntrValue(std::string_view reply, std::string_view key) {
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find('\n', pos);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(pos, end - pos);
    // The tab must follow the key directly, so the key "zk_packets" does not match a line
    // "zk_packets_sent\t5". The size test comes first to keep the index within the line.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '\t') {
      return std::string(line.substr(key.size() + 1));
    }
    // For a last line without a line feed this lands past the end of the reply, which ends the
    // loop.
    pos = end + 1;
  }
  return std::nullopt;
}

double MntrNumber(std::string_view reply, std::string_view key) {
  auto text = MntrValue(reply, key);
  if (!text) {
    ADD_FAILURE() << "no " << key << " in the mntr reply:\n" << reply;
    return -1;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole value must be consumed, so "12x" fails although its first two characters parse.
  // ADD_FAILURE does not end the test, hence the -1 for the caller to go on with.
  if (ec != std::errc() || end != text->data() + text->size()) {
    ADD_FAILURE() << key << " is not a number: " << *text;
    return -1;
  }
  return value;
}

std::vector<uint16_t> FreeLoopbackPorts(int count) {
  std::vector<int> held;
  std::vector<uint16_t> ports;
  for (int i = 0; i < count; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // sin_port stays 0, which lets the kernel choose a free port; getsockname then reads the
    // choice back.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd >= 0) ::close(fd);
      // A failed attempt is not repeated, so the result can be shorter than count and callers
      // check its size.
      continue;
    }
    held.push_back(fd);  // held until all are chosen, so that none repeats
    ports.push_back(ntohs(a.sin_port));
  }
  for (int fd : held) ::close(fd);
  return ports;
}

ZookeeperServer::ZookeeperServer(Options options) {
  char tmpl[] = "/tmp/quorumscope-zookeeper.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    start_error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  port_ = options.port;
  secure_port_ = options.secure_port;
  admin_port_ = options.admin_port;
  if (port_ == 0) {
    auto ports = FreeLoopbackPorts(1);
    if (ports.empty()) {
      start_error_ = "no free port on 127.0.0.1";
      return;
    }
    port_ = ports[0];
  }

  // port_ is passed rather than options.port, which may be 0. The optional flags below are added
  // only when their option is set, and the server list only for a member with an id.
  std::vector<std::string> args = {"/bin/bash",        QS_ZOOKEEPER_SERVER_SCRIPT, "--dir",  dir_, "--port",
                                   std::to_string(port_), "--whitelist",              options.whitelist};
  if (options.admin_port != 0) args.insert(args.end(), {"--admin-port", std::to_string(options.admin_port)});
  if (options.secure_port != 0) args.insert(args.end(), {"--secure-port", std::to_string(options.secure_port)});
  if (!options.tls_dir.empty()) args.insert(args.end(), {"--tls-dir", options.tls_dir});
  if (options.secure_port != 0) args.insert(args.end(), {"--client-auth", options.client_auth});
  if (options.admin_https) args.push_back("--admin-https");
  if (options.id != 0) {
    args.insert(args.end(), {"--id", std::to_string(options.id)});
    for (const auto& s : options.servers) args.insert(args.end(), {"--server", s});
  }
  // Built before the fork, so that the child need not allocate memory. The pointers refer into
  // args, which must not change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log_path = dir_ + "/zookeeper.log";
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) {
    start_error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    // A process group of its own, so that Stop reaches the JVM and anything
    // it starts; and death with the test process, whatever ends it.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the parent was gone before
    // that, the child has a new parent by now and ends itself.
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || log < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

ZookeeperServer::~ZookeeperServer() { Stop(); }

bool ZookeeperServer::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG returns 0 while the child runs. When it has ended, this call reaps it and keeps the
  // outcome for Log.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    start_error_ = "ZooKeeper exited with status " +
                   (WIFEXITED(status) ? std::to_string(WEXITSTATUS(status))
                                      : "by signal " + std::to_string(WTERMSIG(status)));
    // The reaped pid may be given to another process, so Stop must no longer signal it.
    pid_ = -1;
    return false;
  }
  return true;
}

std::string ZookeeperServer::Mode() const {
  auto reply = FourLetterWord(port_, "srvr", 1s);
  if (!reply) return "";
  // The leading line feed ties the match to the start of a line; the 7 added below is the length
  // of "\nMode: ".
  auto pos = reply->find("\nMode: ");
  if (pos == std::string::npos) return "";
  pos += 7;
  return reply->substr(pos, reply->find('\n', pos) - pos);
}

std::string ZookeeperServer::Log() const {
  std::string out = "--- ZooKeeper in " + dir_ + " on 127.0.0.1:" + std::to_string(port_);
  if (!start_error_.empty()) out += " (" + start_error_ + ")";
  out += "\n--- zoo.cfg:\n" + ReadWhole(dir_ + "/zoo.cfg");
  out += "--- its log:\n" + ReadWhole(dir_ + "/zookeeper.log");
  return out;
}

void ZookeeperServer::Stop(bool abrupt) {
  // A second call finds pid_ at -1 and dir_ empty and does nothing, so the destructor may follow
  // an explicit Stop.
  if (pid_ > 0) {
    const int signal = abrupt ? SIGKILL : SIGTERM;
    ::kill(pid_, signal);  // also before the child made its group
    ::kill(-pid_, signal);
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    // The loop ends when the child is reaped or waitpid fails. A child still running after 10 s is
    // killed, and the blocking waitpid then collects it.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid_, SIGKILL);  // anything left in the group
    pid_ = -1;
  }
  // The folder goes after the processes, so that the JVM is not still writing into it. Removal
  // errors are ignored.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

namespace {

// Waits until every server reports a mode that `done` accepts; false when
// one of them exits or the time runs out.
bool WaitForModes(const std::vector<ZookeeperServer*>& servers, std::chrono::seconds timeout,
                  const std::function<bool(const std::vector<std::string>&)>& done, std::string* error) {
  // The deadline is checked only after a full round, so at least one round runs. Each Mode call
  // may itself take about a second, so three silent servers can overrun the timeout by some
  // seconds.
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> modes;
  for (;;) {
    modes.clear();
    for (auto* s : servers) {
      // An exited server ends the wait at once instead of using up the timeout. A server that runs
      // but does not answer yet adds an empty mode.
      if (!s->Running()) {
        *error = "ZooKeeper stopped while starting";
        return false;
      }
      modes.push_back(s->Mode());
    }
    if (done(modes)) return true;
    if (Clock::now() > deadline) {
      *error = "ZooKeeper did not serve within " + std::to_string(timeout.count()) + " s; modes:";
      for (const auto& m : modes) *error += " [" + m + "]";
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

bool ZookeeperServer::WaitForMode(const std::string& mode, std::chrono::seconds timeout, std::string* error) {
  return WaitForModes({this}, timeout, [&](const std::vector<std::string>& m) { return m[0] == mode; }, error);
}

std::unique_ptr<ZookeeperServer> StartStandalone(const std::string& whitelist, std::string* error,
                                                 std::chrono::seconds timeout) {
  auto server = std::make_unique<ZookeeperServer>(ZookeeperServer::Options::Standalone(whitelist));
  if (!server->WaitForMode("standalone", timeout, error)) {
    *error += "\n" + server->Log();
    return nullptr;
  }
  return server;
}

std::unique_ptr<ZookeeperEnsemble> ZookeeperEnsemble::Start(std::string* error, std::chrono::seconds timeout) {
  // Three ports per member, all chosen in one call so that they differ: 0 to 2 are the client
  // ports, the rest are pairs of peer and election port.
  auto ports = FreeLoopbackPorts(9);
  if (ports.size() != 9) {
    *error = "not enough free ports on 127.0.0.1";
    return nullptr;
  }
  std::vector<std::string> servers;
  for (int id = 1; id <= 3; id++) {
    // Id 1 takes ports[3] and ports[4], id 2 takes 5 and 6, id 3 takes 7 and 8.
    servers.push_back(std::to_string(id) + "=127.0.0.1:" + std::to_string(ports[3 + 2 * (id - 1)]) + ":" +
                      std::to_string(ports[4 + 2 * (id - 1)]));
  }
  auto ensemble = std::unique_ptr<ZookeeperEnsemble>(new ZookeeperEnsemble);
  std::vector<ZookeeperServer*> members;
  // All three are started before any wait, since a member cannot lead or follow until a majority
  // is up. Each gets the same full server list.
  for (int id = 1; id <= 3; id++) {
    ensemble->members_.push_back(std::make_unique<ZookeeperServer>(ZookeeperServer::Options{
        .whitelist = "mntr,srst,srvr", .port = ports[id - 1], .id = id, .servers = servers}));
    members.push_back(ensemble->members_.back().get());
  }
  auto one_leader_two_followers = [](const std::vector<std::string>& m) {
    return std::count(m.begin(), m.end(), "leader") == 1 && std::count(m.begin(), m.end(), "follower") == 2;
  };
  if (!WaitForModes(members, timeout, one_leader_two_followers, error)) {
    // Gathered while ensemble still owns the members; the return below stops them and removes
    // their folders.
    for (auto* m : members) *error += "\n" + m->Log();
    return nullptr;
  }
  return ensemble;
}

double ReceivedSinceReset(const ZookeeperServer& server) {
  auto reply = FourLetterWord(server.port(), "srvr");
  EXPECT_TRUE(reply);
  const std::string text = reply.value_or("");
  const size_t pos = text.find("\nReceived: ");
  EXPECT_NE(pos, std::string::npos) << text;
  // 11 is the length of "\nReceived: ", and stod stops at the line feed after the number. The
  // expectations above do not end the test, so a missing line has to be handled here too.
  return pos == std::string::npos ? -1 : std::stod(text.substr(pos + 11));
}

}  // namespace zktest
