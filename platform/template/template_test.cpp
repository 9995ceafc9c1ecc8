/*
 * Tests templates through their public interface, with tables that pair a text with its expected
 * output or message. Render parses under the name "t" and executes with Data(), so parse and
 * render faults come back the same way. The parse error cases call Template::Parse directly and
 * need no data. Messages are compared whole, which pins both the wording and the line counting.
 */
#include "platform/template/template.h"

#include <gtest/gtest.h>

namespace tmpl {
namespace {

// The record most cases render with.
Value Data() {
  // "None" is present but empty: a range over it renders nothing, whereas a field that is absent
  // is an error.
  return Record{
      {"Name", "quorumscope"},
      {"Markup", "<b>a & \"b\"</b>"},
      {"Links", List{Record{{"Address", "/metrics"}, {"Text", "Metrics"}},
                     Record{{"Address", "/healthz"}, {"Text", "Health Check"}}}},
      {"Words", List{"one", "two"}},
      {"None", List{}},
      {"Groups", List{Record{{"Items", List{"a", "b"}}}, Record{{"Items", List{"c"}}}}},
  };
}

core::Result<std::string> Render(std::string_view text) {
  auto t = Template::Parse("t", text);
  if (!t) return t.error();
  std::string out;
  // Text rendered before the fault is dropped here, as the error alone is returned.
  if (core::Error err = t->Execute(out, Data())) return err;
  return out;
}

// Single braces and a "}}" with no opening stay plain text. The None case names a missing field
// inside its range and still succeeds, because that body is not rendered.
TEST(TemplateTest, RendersFieldsAndRanges) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain text } { }} ", "plain text } { }} "},
      {"Hello {{.Name}}!", "Hello quorumscope!"},
      {"{{ .Name }}|{{\t.Name\n}}", "quorumscope|quorumscope"},
      {"{{.Markup}}", "<b>a & \"b\"</b>"},  // no escaping
      {"<ul>{{range .Links}}\n<li><a href=\"{{.Address}}\">{{.Text}}</a></li>{{end}}\n</ul>",
       "<ul>\n<li><a href=\"/metrics\">Metrics</a></li>\n<li><a href=\"/healthz\">Health Check</a></li>\n</ul>"},
      {"[{{range .Words}}{{.}},{{end}}]", "[one,two,]"},
      {"[{{range .None}}never{{.Missing}}{{end}}]", "[]"},
      {"{{range .Groups}}({{range .Items}}{{.}}{{end}}){{end}}", "(ab)(c)"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.text);
    // ASSERT rather than EXPECT, since the next line reads a value that a failed result does not
    // have.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TemplateTest, ParseErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"a\n{{.Name", "template: t:2: unclosed action"},
      {"a\nb\n{{end}}", "template: t:3: unexpected {{end}}"},
      {"\n{{range .Links}}\n{{.Text}}", "template: t:2: {{range .Links}} has no {{end}}"},
      {"{{range .Links}}{{range .Words}}{{end}}", "template: t:1: {{range .Links}} has no {{end}}"},
      {"{{}}", "template: t:1: unknown action \"{{}}\""},
      {"\n\n\n{{Name}}", "template: t:4: unknown action \"{{Name}}\""},
      {"{{.Name.First}}", "template: t:1: unknown action \"{{.Name.First}}\""},
      {"{{range}}{{end}}", "template: t:1: unknown action \"{{range}}\""},
      {"{{range Links}}{{end}}", "template: t:1: unknown action \"{{range Links}}\""},
      {"{{.a\n b}}", "template: t:1: unknown action \"{{.a\n b}}\""},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), c.want) << c.text;
  }
}

// These texts all parse and fail once they meet the data. A node inside a range keeps its own
// line, so .Version is reported at 3 and not at the range's 1. The elements of Words are texts, so
// .Text fails on the kind of value and not on a missing field.
TEST(TemplateTest, RenderErrorsNameTheFieldAndLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"x\n{{.Missing}}", "template: t:2: no field \"Missing\" in the record"},
      {"{{range .Links}}\n\n{{.Version}}{{end}}", "template: t:3: no field \"Version\" in the record"},
      {"{{range .Words}}{{.Text}}{{end}}", "template: t:1: no field \"Text\" in a text"},
      {"{{.Links}}", "template: t:1: {{.Links}} is a list, not a text"},
      {"{{.}}", "template: t:1: {{.}} is a record, not a text"},
      {"{{range .Name}}{{end}}", "template: t:1: {{range .Name}} over a text, not a list"},
  };
  for (const auto& c : cases) {
    auto got = Render(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

TEST(TemplateTest, KeepsItsNameAndRendersAgain) {
  auto t = Template::Parse("landingPage", "{{.Name}}");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name(), "landingPage");
  std::string out = "before:";
  // A false error means success. Both renderings append to the same string, giving "a" and then
  // "b" after the text already there.
  EXPECT_FALSE(t->Execute(out, Record{{"Name", "a"}}));
  EXPECT_FALSE(t->Execute(out, Record{{"Name", "b"}}));
  EXPECT_EQ(out, "before:ab");
  // The empty record forces an error, whose message must carry the template's own name.
  core::Error err = t->Execute(out, Record{});
  EXPECT_EQ(err.message(), "template: landingPage:1: no field \"Name\" in the record");
}

}  // namespace
}  // namespace tmpl
