/*
 * Hands held lines to the logger in one batch, emptying the holder first.
 */
#include "src/logger/held_lines.h"

namespace logger {

void HeldLines::Release() {
  if (lines_.empty()) return;
  std::vector<PendingLine> lines = std::move(lines_);
  lines_.clear();
  Logger::Instance().LogAll(std::move(lines));
}

}  // namespace logger
