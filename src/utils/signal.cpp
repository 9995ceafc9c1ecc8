#include "src/utils/signal.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "src/logger/log.h"
#include "src/texts/fixed_texts.h"

namespace utils {
namespace {

// The handler writes the signal's number into this pipe, which the watch reads
// on the event loop. The pipe is the process's and never closed: a handler
// still running while a watch ends writes into it and into nothing else.
int signal_pipe[2] = {-1, -1};

extern "C" void NoteSignal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

void ThrowErrno(const char* what) {
  throw boost::system::system_error(errno, boost::system::system_category(), what);
}

// Sets the action of a signal in one step; false with errno set on failure.
bool SetAction(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal_number, &action, nullptr) == 0;
}

// A reader of the pipe of its own, with no byte of an earlier watch left in it.
int OpenReader() {
  static const int opened = ::pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) == 0 ? 0 : errno;
  if (opened != 0) {
    errno = opened;
    ThrowErrno("pipe2");
  }
  unsigned char stale[64];
  while (::read(signal_pipe[0], stale, sizeof stale) > 0) {
  }
  const int reader = ::fcntl(signal_pipe[0], F_DUPFD_CLOEXEC, 0);
  if (reader < 0) ThrowErrno("fcntl");
  return reader;
}

class PipeSignalWatch : public SignalWatch {
 public:
  explicit PipeSignalWatch(boost::asio::io_context& ioc) : reader_(ioc, OpenReader()) {
    if (!SetAction(SIGINT, NoteSignal) || !SetAction(SIGTERM, NoteSignal)) ThrowErrno("sigaction");
  }
  ~PipeSignalWatch() override {
    // The process is ending: from here on a signal must not change how it
    // ends. Each signal goes from the handler straight to "ignore", so there
    // is no moment in which its default action would end the process.
    SetAction(SIGINT, SIG_IGN);
    SetAction(SIGTERM, SIG_IGN);
    // Ends the pending read with "aborted"; its handler then touches nothing.
    boost::system::error_code ignored;
    reader_.close(ignored);
  }
  boost::asio::posix::stream_descriptor reader_;
};

}  // namespace

std::string_view SignalDescription(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: {
      static thread_local std::string text;
      text = "signal " + std::to_string(signal_number);
      return text;
    }
  }
}

std::unique_ptr<SignalWatch> HandleSignals(boost::asio::io_context& ioc, std::function<void()> stop) {
  auto watch = std::make_unique<PipeSignalWatch>(ioc);
  // The read is started here, on the calling thread, so that the reader is
  // never touched by an event-loop thread while the handle is destroyed; the
  // handler uses only its own captures. Only the first signal is read: later
  // ones stay in the pipe and are dropped.
  auto byte = std::make_shared<unsigned char>(0);
  watch->reader_.async_read_some(
      boost::asio::buffer(byte.get(), 1),
      [byte, stop = std::move(stop)](const boost::system::error_code& ec, std::size_t n) {
        if (ec || n != 1) return;  // the watch was cancelled
        logger::Logf(logger::LogLevel::Info, texts::kSignalReceived, SignalDescription(*byte));
        stop();
      });
  return watch;
}

}  // namespace utils
