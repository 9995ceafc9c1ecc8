#include "src/metrics/monitor_reply.h"

#include <simdjson.h>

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

std::string_view TrimJsonSpace(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

core::Error NotJson() { return core::Error::New("monitor reply: not JSON"); }

}  // namespace

// simdjson's on-demand parser reads the answer in place: 17 us for ZooKeeper
// 3.8's 18 kB answer where a DOM of nlohmann::json takes 215 us
// (bench/monitor_benchmark).
core::Result<std::string> MonitorJsonToMntr(std::string_view json) {
  thread_local simdjson::ondemand::parser parser;  // its buffers are reused by the next answer
  const simdjson::padded_string padded(json);
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return NotJson();
  simdjson::ondemand::json_type type;
  if (doc.type().get(type)) return NotJson();
  if (type != simdjson::ondemand::json_type::object) return core::Error::New("monitor reply: not a JSON object");
  simdjson::ondemand::object object;
  if (doc.get_object().get(object)) return NotJson();

  std::string out;
  out.reserve(json.size());
  for (auto field : object) {
    std::string_view key;
    simdjson::ondemand::value value;
    if (field.unescaped_key().get(key) || field.value().get(value) || value.type().get(type)) return NotJson();
    if (key == "error") {
      // The AdminServer's refusal: its text, or the value as written.
      if (type == simdjson::ondemand::json_type::null) {
        bool is_null = false;
        if (value.is_null().get(is_null) || !is_null) return NotJson();
        continue;
      }
      std::string_view text;
      if (type == simdjson::ondemand::json_type::string) {
        if (value.get_string().get(text)) return NotJson();
      } else {
        text = TrimJsonSpace(value.raw_json_token());
      }
      return core::Error::New("monitor reply: " + std::string(text));
    }
    std::string_view text;
    if (type == simdjson::ondemand::json_type::number) {
      text = TrimJsonSpace(value.raw_json_token());
    } else if (type == simdjson::ondemand::json_type::string) {
      if (value.get_string().get(text)) return NotJson();
      // A text with blanks stays one line: the parser reads it as "mntr"
      // would (zk_version holds blanks there too).
      if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) continue;
    } else {
      continue;  // null, true, false, arrays and objects: the iteration skips them
    }
    if (key == "command" || !OneField(key)) continue;
    out += "zk_";
    out += key;
    out += '\t';
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace metrics
