// Test fixture: a small declaration with an option of every kind, for the
// parser's tests, the demo program and the fuzz target.
#pragma once

#include "platform/flags/parser.h"

namespace flags {

inline constexpr char kTestDefaultFile[] = "/srv/demo/input.txt";

struct TestOptions {
  TextOption label;            // -l, no default
  SwitchOption verbose;
  TextOption file;             // -f, default kTestDefaultFile
  DurationOption retry_delay;  // default 1s
  NumberOption retry_limit;    // default 100
};

// Declares the options above, in that order, and gives help its short name -h.
TestOptions DeclareTestOptions(Parser& parser);

}  // namespace flags
