#include "src/logger/held_lines.h"

namespace logger {

void HeldLines::Release() {
  if (lines_.empty()) return;
  std::vector<Line> lines = std::move(lines_);
  lines_.clear();
  Logger& logger = Logger::Instance();
  for (Line& line : lines) logger.Log(line.level, std::move(line.message), std::move(line.fields), line.where);
}

}  // namespace logger
