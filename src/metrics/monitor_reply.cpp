#include "src/metrics/monitor_reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace metrics {
namespace {

// Whether `text` can stand as one field of a line: no white space, no
// control character.
bool OneField(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= ' ' || b == 0x7f;
  });
}

}  // namespace

core::Result<std::string> MonitorToMntr(std::string_view json) {
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return core::Error::New("monitor reply: not JSON");
  if (!doc.is_object()) return core::Error::New("monitor reply: not a JSON object");
  if (auto error = doc.find("error"); error != doc.end() && !error->is_null()) {
    return core::Error::New("monitor reply: " + (error->is_string() ? error->get<std::string>() : error->dump()));
  }
  std::string out;
  out.reserve(json.size());
  for (const auto& [key, value] : doc.items()) {
    if (key == "command" || key == "error" || !OneField(key)) continue;
    std::string text;
    if (value.is_number()) {
      text = value.dump();
    } else if (value.is_string()) {
      text = value.get<std::string>();
      // A text with blanks stays one line: the parser reads it as "mntr"
      // would (zk_version holds blanks there too).
      if (text.empty() || text.find_first_of("\r\n") != std::string::npos) continue;
    } else {
      continue;
    }
    out += "zk_";
    out += key;
    out += '\t';
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace metrics
