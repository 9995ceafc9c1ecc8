// Fuzz target: the input, split at NUL bytes, is a command line for a parser
// with the test options (test_options.h). "@name" arguments read a stand-in
// file whose lines are `name` split at commas, so nested files are explored
// without touching the disk. Checks that every outcome is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/flags/parser.h"
#include "platform/flags/test_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(current);

  flags::Parser parser;
  flags::DeclareTestOptions(parser);
  flags::Environment env;
  env.program = "prog";
  env.width = 1 + static_cast<int>(size % 120);
  env.read_file = [](const std::string& path) -> core::Result<std::string> {
    if (path.empty()) return core::Error::New("failed to open arguments file \"\": no such file or directory");
    std::string contents = path;
    for (char& c : contents) {
      if (c == ',') c = '\n';
    }
    return contents;
  };

  flags::Outcome outcome = parser.Parse(args, env);
  if (!outcome.exit) {
    if (!outcome.standard_output.empty() || !outcome.standard_error.empty()) std::abort();
  } else if (outcome.status == 1) {
    const std::string& err = outcome.standard_error;
    const std::string head = "prog: error: ", tail = ", try --help\n";
    if (!outcome.standard_output.empty() || err.size() < head.size() + tail.size() || !err.starts_with(head) ||
        !err.ends_with(tail) || !outcome.error) {
      std::abort();
    }
  } else if (outcome.status != 0) {
    std::abort();  // only errors end with a status other than 0
  }
  return 0;
}
