// Error values that travel up the call chain instead of exceptions.
//
// A default-constructed Error means "no error"; `if (err)` is true when there
// is one. An error has a message, a kind that callers branch on (never on the
// message), and, when it wraps another error, a cause whose message is
// already part of its own (as "outer: inner"). Errors are immutable values
// and safe to copy between threads; neither an Error nor a Result may be
// dropped unlooked at.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace core {

// What a caller may do something about; every other error is kOther, to be
// reported and passed on.
enum class ErrorKind {
  kOther,
  kClosed,            // the object was closed or shut down on purpose
  kDeadlineExceeded,  // a deadline passed before the work was done
  kEndOfInput,        // an input held nothing more to read
  kAddressInUse,      // another socket holds the address to listen on
};

class [[nodiscard]] Error {
 public:
  Error() = default;

  // An error with the given message.
  static Error New(std::string message) { return Error(ErrorKind::kOther, std::move(message), nullptr); }
  static Error New(ErrorKind kind, std::string message) { return Error(kind, std::move(message), nullptr); }
  // An error whose message is `message` (which already shows the cause's
  // text) and which keeps `cause` as its cause.
  static Error Wrap(std::string message, const Error& cause) {
    return Error(ErrorKind::kOther, std::move(message), std::make_shared<const Error>(cause));
  }
  // "<prefix><strerror(errnum)>" with the system's reason in lower case.
  static Error FromErrno(std::string_view prefix, int errnum);

  explicit operator bool() const { return present_; }
  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  ErrorKind kind() const { return kind_; }
  // True if this error or one of its causes is of this kind.
  bool Is(ErrorKind kind) const;

 private:
  Error(ErrorKind kind, std::string message, std::shared_ptr<const Error> cause)
      : present_(true), kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}

  bool present_ = false;
  ErrorKind kind_ = ErrorKind::kOther;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The system's description of an errno value, starting in lower case
// ("no such file or directory").
std::string SystemReason(int errnum);

// A value of type T, or the error that stopped it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}           // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}       // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T* operator->() const { return &value(); }
  const T& operator*() const { return value(); }
  // The error; an empty Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace core

template <>
struct fmt::formatter<core::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const core::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e ? std::string_view(e.message()) : "<nil>", ctx);
  }
};
