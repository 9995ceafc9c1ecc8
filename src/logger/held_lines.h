// HeldLines: log lines that a piece of work keeps back while it hurries on
// to its next step (the next command to ZooKeeper), written in the order
// they were held by Release(). Each line keeps the level and source place of
// its call and is stamped when written; a line above the configured level is
// dropped at once. Lines never released go with the object, unwritten: as
// the rest of the lines of a piece of work that an event loop drops at its
// end, which must not come after the service's last line. One owner at a
// time; not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "src/logger/log.h"

namespace logger {

class HeldLines {
 public:
  HeldLines() = default;
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

  // As LogParts and LogWithFields, written later.
  template <class... Parts>
  void HoldParts(At at, const Parts&... parts) {
    if (!Logger::Instance().Enabled(at.level)) return;
    lines_.push_back({at.level, detail::Message(parts...), {}, at.where});
  }
  template <class... Parts>
  void HoldWithFields(At at, Fields fields, const Parts&... parts) {
    if (!Logger::Instance().Enabled(at.level)) return;
    lines_.push_back({at.level, detail::Message(parts...), std::move(fields), at.where});
  }

  // Writes the lines held so far, in order and with one write (or adds them
  // to the LineBatch that lives on this thread), and holds none after.
  void Release();

 private:
  std::vector<PendingLine> lines_;
};

// LogParts and LogWithFields, held in `held` when one is given.
template <class... Parts>
void LogPartsOrHold(HeldLines* held, At at, const Parts&... parts) {
  if (held) {
    held->HoldParts(at, parts...);
  } else {
    LogParts(at, parts...);
  }
}
template <class... Parts>
void LogWithFieldsOrHold(HeldLines* held, At at, Fields fields, const Parts&... parts) {
  if (held) {
    held->HoldWithFields(at, std::move(fields), parts...);
  } else {
    LogWithFields(at, std::move(fields), parts...);
  }
}

}  // namespace logger
