// A small server for the browser test, standing in for the service until its
// routes are wired: the landing page on "/" (and 404 for unknown paths), the
// icon on "/favicon.ico" and a fixed health answer on "/healthz".
//   landing_server PORT      (PORT 0 lets the system choose)
// It prints "listening on 127.0.0.1:PORT" once it accepts connections, logs
// each request on standard error, and stops on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/asio/event_loop.h"
#include "platform/http/server.h"
#include "src/server/head.h"
#include "src/server/landpage.h"

namespace {

using namespace std::chrono_literals;

struct Routes {
  http::Handler landing;
  http::Handler icon;
};

boost::asio::awaitable<http::Response> Route(const Routes* routes, http::Request request) {
  std::string path = request.target.substr(0, request.target.find('?'));
  http::Response r;
  if (path == "/healthz") {
    r.Set("Content-Type", "application/json");
    r.body = "{\"status\":\"ok\",\"message\":\"quorumscope is running normally.\"}\n";
  } else if (path == "/favicon.ico") {
    r = co_await routes->icon(request);
  } else {
    r = co_await routes->landing(request);
  }
  std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.target.c_str(), r.status);
  co_return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  // The stop signals go to the waiting thread below, not to the loop's threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto page = server::NewLandingPage("", "quorumscope", {{"/metrics", "Metrics"}, {"/healthz", "Health Check"}},
                                     "1.0.0");
  if (!page) {
    std::fprintf(stderr, "Failed to create landing page: %s\n", page.error().message().c_str());
    return 1;
  }
  Routes routes{page->Handler(), server::favicon{}.Handler()};

  asiox::EventLoop loop(2);
  http::Server server(loop.context(), std::string("127.0.0.1:") + argv[1],
                      [&routes](http::Request r) { return Route(&routes, std::move(r)); });
  loop.Start();

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.Shutdown(std::chrono::steady_clock::now() + 1s);
  });
  std::thread announcer([&] {
    for (int i = 0; i < 5000 && server.port() == 0; i++) std::this_thread::sleep_for(2ms);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
  });

  core::Error err = server.ListenAndServe();
  if (err && err.message() != http::kErrServerClosed) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    std::fflush(stderr);
    std::_Exit(1);  // the other threads still wait
  }
  announcer.join();
  stopper.join();
  loop.Stop();
  return 0;
}
