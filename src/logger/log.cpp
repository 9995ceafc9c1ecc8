/*
 * Builds one message from its formatted parts, adding a blank only between neighbours that are
 * both non-text.
 */
#include "src/logger/log.h"

namespace logger::detail {

std::string JoinParts(std::initializer_list<Part> parts) {
  std::string out;
  const Part* prev = nullptr;
  for (const Part& p : parts) {
    // Parts 1, 2, "x", 3 give "1 2x3".
    if (prev && !prev->is_text && !p.is_text) out.push_back(' ');
    out += p.text;
    prev = &p;
  }
  return out;
}

}  // namespace logger::detail
