/*
 * Pins down what the parser accepts, the trees it builds and the exact error texts callers see.
 * Tests that start from a string go through the local Parse, which returns the result of the
 * whole-buffer read for closer inspection. The two that depend on the nature of the descriptor, a
 * directory and a pipe, call ParseDocumentFd directly. Trees are checked through raw child
 * indexes, so a mapping's keys sit at even positions and its values at odd ones.
 */
#include "platform/yaml/parser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace yaml {
namespace {

// Parses `text` through the whole-buffer entry point and through a stream
// and a descriptor; all must agree on success and on the error text.
core::Result<Document> Parse(const std::string& text) {
  core::Result<Document> whole = ParseDocument(text);
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  core::Result<Document> streamed = ParseDocument(f);
  // The stream has moved the offset it shares with this descriptor; without seeking back, the
  // third parse would start after the bytes already read.
  EXPECT_EQ(::lseek(fileno(f), 0, SEEK_SET), 0);
  core::Result<Document> from_fd = ParseDocumentFd(fileno(f));
  std::fclose(f);
  for (const auto* other : {&streamed, &from_fd}) {
    EXPECT_EQ(whole.ok(), other->ok()) << text;
    // Compared on success too, so error() has to be callable on a result that holds a document.
    EXPECT_EQ(whole.error().message(), other->error().message()) << text;
  }
  return whole;
}

TEST(ParserTest, BuildsTheTreeWithLinesStylesAndTags) {
  auto doc = Parse(
      "# config\n"
      "log:\n"
      "  level: 'info'\n"
      "  max_age: !!str 168\n"
      "port: 8080\n"
      "list: [a, \"b\"]\n"
      "text: |\n"
      "  two\n"
      "  lines\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const Node* root = doc->root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->kind, NodeKind::kMapping);
  EXPECT_EQ(root->line, 2u);
  // Four pairs, flattened: log at 0 and 1, port at 2 and 3, list at 4 and 5, text at 6 and 7.
  ASSERT_EQ(root->children.size(), 8u);

  const Node& log = *root->children[1];
  EXPECT_EQ(log.kind, NodeKind::kMapping);
  EXPECT_EQ(log.line, 3u);  // a block mapping starts at its first key
  const Node& level = *log.children[1];
  EXPECT_EQ(level.text, "info");
  EXPECT_FALSE(level.plain);
  EXPECT_EQ(level.line, 3u);
  const Node& max_age = *log.children[3];
  EXPECT_EQ(max_age.tag, "tag:yaml.org,2002:str");
  // The style is independent of the tag: an explicit !!str does not make an unquoted scalar count
  // as quoted.
  EXPECT_TRUE(max_age.plain);
  EXPECT_EQ(max_age.line, 4u);

  const Node& port = *root->children[3];
  EXPECT_EQ(port.text, "8080");
  EXPECT_TRUE(port.plain);
  EXPECT_EQ(port.line, 5u);

  const Node& list = *root->children[5];
  ASSERT_EQ(list.kind, NodeKind::kSequence);
  ASSERT_EQ(list.children.size(), 2u);
  EXPECT_TRUE(list.children[0]->plain);
  EXPECT_FALSE(list.children[1]->plain);

  const Node& text = *root->children[7];
  EXPECT_EQ(text.text, "two\nlines\n");
  EXPECT_FALSE(text.plain);
}

TEST(ParserTest, AliasesShareTheAnchoredNode) {
  auto doc = Parse("base: &b {level: info}\nlog: *b\nname: &n x\nother: *n\n&n again: *n\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const auto& kids = doc->root()->children;
  // Pointer equality, not equal content: the alias adds no node of its own.
  EXPECT_EQ(kids[1], kids[3]);
  EXPECT_EQ(kids[5], kids[7]);
  // The key at 8 takes over the name n before its value is parsed, so *n at 9 no longer means the
  // "x" at 5.
  EXPECT_EQ(kids[9], kids[8]);  // an alias after a redefinition names the new anchor
  EXPECT_EQ(kids[9]->text, "again");
}

TEST(ParserTest, ReadsOnlyTheFirstDocument) {
  auto doc = Parse("a: 1\n---\nb: [unclosed\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  ASSERT_EQ(doc->root()->children.size(), 2u);
  EXPECT_EQ(doc->root()->children[0]->text, "a");

  auto explicit_end = Parse("--- x\n...\n%%%garbage\n");
  ASSERT_TRUE(explicit_end.ok()) << explicit_end.error().message();
  EXPECT_EQ(explicit_end->root()->text, "x");

  // Bytes that could not even be read as text, in a later document, right
  // after the first one and past libyaml's 16 KiB blocks.
  for (const std::string& later : std::vector<std::string>{"---\n\xff\n", "--- \xff\n", "---\nx: \x01\n", "...\n\xfe\xff",
                                                         "---\n" + std::string(20000, '#') + "\xff\n"}) {
    // In the last case the bad byte sits at offset 5 + 4 + 20000 = 20009, beyond the first 16384
    // bytes.
    auto doc = Parse("a: 1\n" + later);
    ASSERT_TRUE(doc.ok()) << later << ": " << doc.error().message();
    EXPECT_EQ(doc->root()->children[1]->text, "1");
  }
  // In the first document they still fail it.
  EXPECT_EQ(Parse("a: 1\n\xff\n---\n").error().message(), "yaml: invalid leading UTF-8 octet");
}

TEST(ParserTest, InputWithoutADocumentHasNoRoot) {
  for (const char* text : {"", "# only a comment\n", "\n\n  \n# c\n"}) {
    auto doc = Parse(text);
    ASSERT_TRUE(doc.ok()) << text << ": " << doc.error().message();
    EXPECT_EQ(doc->root(), nullptr) << text;
  }
  // An explicit start makes a document holding an empty scalar.
  auto doc = Parse("---\n");
  ASSERT_TRUE(doc.ok());
  ASSERT_NE(doc->root(), nullptr);
  EXPECT_EQ(doc->root()->text, "");
  EXPECT_TRUE(doc->root()->plain);
}

TEST(ParserTest, SyntaxErrors) {
  struct Case {
    // A std::string rather than a char pointer, because one case contains a NUL and needs its
    // length of 5 given explicitly.
    std::string text;
    const char* error;
  } cases[] = {
      {"address: a: b\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"port: 1\nlog\naddress: x\n", "yaml: line 2: could not find expected ':'"},
      {"log:\n  level: x\n max_age: 1\n", "yaml: line 3: did not find expected key"},
      {"a: 1\nb: \"open\n\n\n", "yaml: line 2: found unexpected end of stream"},
      {"log:\n\tlevel: x\n", "yaml: line 2: found character that cannot start any token"},
      {"list: [1, 2\nport: 3\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"- a\nb: 1\n", "yaml: line 2: did not find expected '-' indicator"},
      {"a: |\n  x\n\ty\n", "yaml: line 3: found a tab character where an indentation space is expected"},
      {"a: 1\nb: \xff\n", "yaml: invalid leading UTF-8 octet"},
      {std::string("a: \0\n", 5), "yaml: control characters are not allowed"},
      {"a: *nowhere\n", "yaml: line 1: found undefined alias *nowhere"},
      {"a: &x [1, *x]\n", "yaml: line 1: found recursive alias *x"},
      {"a: &x {b: *x}\n", "yaml: line 1: found recursive alias *x"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    // Both alias faults come from Builder: an anchor stays open until its collection's end event,
    // so *x inside &x is recursive.
    EXPECT_EQ(doc.error().message(), c.error) << c.text;
  }
}

TEST(ParserTest, RefusesNestingBeyondTheLimit) {
  // The last opener arrives with 999 collections open, which is still below the limit of 1000.
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(ok).ok());

  std::string deep = "a:\n  " + std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth, ']');
  auto doc = Parse(deep);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(), "yaml: line 2: nesting deeper than 1000 levels");

  // Builder checks the depth before it creates a collection, so a megabyte of openers yields at
  // most 1000 nodes.
  auto flood = Parse(std::string(1 << 20, '['));
  EXPECT_FALSE(flood.ok());
}

TEST(ParserTest, ReportsReadFailures) {
  // A directory can be opened for reading, but read(2) on it fails with EISDIR, which reaches the
  // message through read_errno.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto doc = ParseDocumentFd(fd);
  ::close(fd);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(), "yaml: input error: is a directory");
}

TEST(ParserTest, ReadsADescriptorOnlyUpToTheFirstDocument) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The writer keeps its end open: the parser must not need more than the
  // explicit end of the first document to finish.
  std::string text = "port: 1\n...\n";
  // The 12 bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // One read returns those 12 bytes; a second would block forever, since the write end is still
  // open and no end of input can arrive.
  auto doc = ParseDocumentFd(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->root()->children[1]->text, "1");
}

}  // namespace
}  // namespace yaml
