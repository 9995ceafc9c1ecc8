/*
 * Renders a field value as text, choosing the conversion by the type the variant currently holds.
 */
#include "src/logger/record.h"

#include <fmt/chrono.h>

namespace logger {

std::string FieldValue::Text() const {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const core::Error& e) const { return fmt::format("{}", e); }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(Clock::time_point t) const {
      // The cast fixes the precision at nanoseconds whatever the clock's tick; Z is literal, as
      // system_clock counts UTC.
      return fmt::format("{:%FT%TZ}", std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
    }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace logger
