/*
 * Checks the line splitter on literal text and the file reader on real paths, comparing whole
 * messages because the parser shows them as they are.
 */
#include "platform/flags/args_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace flags {
namespace {

// Only a # in the first column marks a line to skip, so " #y" stays, blank included, and the empty
// line becomes an empty argument.
TEST(FlagsArgsFile, ArgumentLines) {
  struct Case {
    std::string_view contents;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\n  b  \n", {"a", "", "  b  "}},
      {"#x\n #y\n--z=#\n", {" #y", "--z=#"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgumentLines(c.contents), c.want) << c.contents;
}

TEST(FlagsArgsFile, ReadsRealFiles) {
  char dir[] = "/tmp/flags_args_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/args";
  std::ofstream(path) << "--verbose\n";

  auto contents = ReadArgumentsFile(path);
  ASSERT_TRUE(contents.ok()) << contents.error().message();
  EXPECT_EQ(*contents, "--verbose\n");

  EXPECT_EQ(ReadArgumentsFile(path + "x").error().message(),
            "failed to open arguments file \"" + path + "x\": no such file or directory");
  // A directory can be opened but not read, hence the other message.
  EXPECT_EQ(ReadArgumentsFile(dir).error().message(),
            "failed to read arguments from \"" + std::string(dir) + "\": is a directory");
  // This device has no end, so only the size limit stops the read.
  EXPECT_EQ(ReadArgumentsFile("/dev/zero").error().message(),
            "failed to read arguments from \"/dev/zero\": file too large");
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace flags
