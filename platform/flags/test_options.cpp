/*
 * Fills a caller's parser with the declarations and returns their handles.
 */
#include "platform/flags/test_options.h"

namespace flags {

TestOptions DeclareTestOptions(Parser& parser) {
  TextOption label = parser.AddText("label", "Label of the run").Short('l');
  SwitchOption verbose = parser.AddSwitch("verbose", "Report every step");
  TextOption file = parser.AddText("file", "Input file").Short('f').Default(kTestDefaultFile);
  parser.help().Short('h');
  DurationOption delay = parser.AddDuration("retry_delay", "Pause between attempts").Default("1s");
  NumberOption limit = parser.AddNumber("retry_limit", "Attempts before giving up").Default("100");
  // Positional initialization: label and file share a type, so swapping them would still compile.
  return {label, verbose, file, delay, limit};
}

}  // namespace flags
