// The AdminServer's "monitor" answer: a JSON object of the figures "mntr"
// reports, with keys lacking the "zk_" prefix and numbers as JSON numbers
// ({"server_state" : "leader", "znode_count" : 5, ...}). MonitorJsonToMntr
// turns it into the text "mntr" would have sent ("zk_server_state\tleader\n
// ..."), so that one parser, with one set of rules, reads both sources. It
// is built into the JSON module (monitor_module.h), with the JSON library;
// the program calls it through MonitorToMntr.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace metrics {

// Numbers keep their JSON text, texts stand as they are; null, true, false,
// arrays and objects are skipped, as are "command" and "error" (the
// AdminServer's own), and any key or text with white space or a control
// character in it that would break the lines. Fails on a body that is not
// one JSON object, and on an "error" that is not null (the AdminServer's
// refusal, whose text the error carries).
[[nodiscard]] core::Result<std::string> MonitorJsonToMntr(std::string_view json);

}  // namespace metrics
