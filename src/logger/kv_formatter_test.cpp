/*
 * Compares whole lines of both key/value layouts byte for byte. The terminal decision is forced
 * through the constructor, so the result does not depend on where standard error goes during the
 * run.
 */
#include "src/logger/kv_formatter.h"

#include <gtest/gtest.h>

namespace logger {
namespace {

// Time and caller keep their defaults, as this layout shows neither.
LogRecord Record(LogLevel level, std::string message, Fields fields = {}) {
  LogRecord r;
  r.level = level;
  r.message = std::move(message);
  r.fields = std::move(fields);
  return r;
}

TEST(KeyValueFormatterTest, WritesPlainLinesOffATerminal) {
  KeyValueFormatter f(2, /*terminal=*/false);
  // Fields given as z, a, error come out as a, error, z. Valid UTF-8 stays as it is inside quotes,
  // while a control byte and the stray 0xff become \x escapes.
  struct Case {
    LogRecord record;
    const char* line;
  } cases[] = {
      {Record(LogLevel::Info, "done"), "level=info msg=done\n"},
      {Record(LogLevel::Info, "a b"), "level=info msg=\"a b\"\n"},
      {Record(LogLevel::Info, ""), "level=info\n"},
      {Record(LogLevel::Info, "quorumscope version: 1.0.0\n"), "level=info msg=\"quorumscope version: 1.0.0\\n\"\n"},
      {Record(LogLevel::Warn, "x"), "level=warning msg=x\n"},
      {Record(LogLevel::Error, "x"), "level=error msg=x\n"},
      {Record(LogLevel::Debug, "x"), "level=debug msg=x\n"},
      {Record(LogLevel::Info, "m", {{"z", "1"}, {"a", "two words"}, {"error", core::Error::New("boom")}}),
       "level=info msg=m a=\"two words\" error=boom z=1\n"},
      {Record(LogLevel::Info, "m", {{"e", ""}}), "level=info msg=m e=\n"},
      {Record(LogLevel::Info, "-._/@^+azAZ09"), "level=info msg=-._/@^+azAZ09\n"},
      {Record(LogLevel::Info, "tab\there \"q\" \\"), "level=info msg=\"tab\\there \\\"q\\\" \\\\\"\n"},
      {Record(LogLevel::Info, "caf\xc3\xa9 \x01\xff"), "level=info msg=\"caf\xc3\xa9 \\x01\\xff\"\n"},
      {Record(LogLevel::Info, "x=y"), "level=info msg=\"x=y\"\n"},
  };
  for (auto& c : cases) EXPECT_EQ(f.Format(c.record), c.line) << c.record.message;
}

TEST(KeyValueFormatterTest, WritesColouredLinesOnATerminal) {
  KeyValueFormatter f(2, /*terminal=*/true);
  EXPECT_EQ(f.Format(Record(LogLevel::Info, "hello\n")),
            "\x1b[36mINFO\x1b[0m hello" + std::string(39, ' ') + " \n");
  // Two spaces stand between padding and field: one closes the message column, the other opens the
  // field.
  EXPECT_EQ(f.Format(Record(LogLevel::Warn, "w", {{"error", core::Error::New("a b")}})),
            "\x1b[33mWARN\x1b[0m w" + std::string(43, ' ') + "  \x1b[33merror\x1b[0m=\"a b\"\n");
  // Past 44 characters the message is neither padded nor cut, and only the closing space follows
  // it.
  std::string long_message(50, 'x');
  EXPECT_EQ(f.Format(Record(LogLevel::Error, long_message)), "\x1b[31mERRO\x1b[0m " + long_message + " \n");
  // Padding counts characters, not bytes.
  EXPECT_EQ(f.Format(Record(LogLevel::Debug, "\xc3\xa9")),
            "\x1b[37mDEBU\x1b[0m \xc3\xa9" + std::string(43, ' ') + " \n");
}

}  // namespace
}  // namespace logger
