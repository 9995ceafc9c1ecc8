// Test fixture: the seven options the service declares, in its order and
// with its defaults and help texts, for the golden tests, the demo program
// and the fuzz target. The service declares its own; this copy is for tests.
#pragma once

#include "platform/flags/parser.h"

namespace flags {

struct ServiceOptions {
  TextOption scrape_uri;
  SwitchOption insecure;
  TextOption config;
  DurationOption rate_limit_interval;
  NumberOption rate_limit_size;
  SwitchOption use_ratelimit;
};

ServiceOptions DeclareServiceOptions(Parser& parser);

}  // namespace flags
