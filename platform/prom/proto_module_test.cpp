#include "platform/prom/proto_module.h"

#include "platform/prom/gather_sync.h"
#include "platform/prom/proto_module_abi.h"
#include "platform/prom/test_collector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#ifndef QS_PROTO_MODULE_FILE
#error "QS_PROTO_MODULE_FILE must name the built protobuf module"
#endif

namespace prom {
namespace {

// Every test of this program that asks for protobuf gets the built module.
class BuiltModule : public ::testing::Environment {
 public:
  void SetUp() override { SetProtoModulePath(QS_PROTO_MODULE_FILE); }
};
[[maybe_unused]] const auto* const kBuiltModule = ::testing::AddGlobalTestEnvironment(new BuiltModule);

TEST(PromProtoModule, EncodesAsTheEncoderItHolds) {
  ASSERT_TRUE(ProtoModuleReady()) << ProtoModuleError();
  EXPECT_EQ(ProtoModuleError(), "");
  EXPECT_EQ(ProtoModulePath(), QS_PROTO_MODULE_FILE);
  Registry registry;
  ASSERT_FALSE(registry.Register(std::make_shared<testing::FixedCollector>(testing::DemoSamples())));
  const Gathered gathered = GatherSync(registry);
  // The module's encoder is the one proto_encoder_test checks; this shows it
  // is the one handed out, and that the messages it fills are whole.
  EXPECT_EQ(EncodeProtoFromModule(gathered.families, ProtoEncoding::kCompactText, EscapingScheme::kUnderscores),
            R"(name: "demo_a_total" help: "Total things seen." type: COUNTER metric { counter { value: 1234 } }
name: "demo_b_gauge" help: "Gauge with a backslash \\ and\na line feed" type: GAUGE metric { gauge { value: 0 } }
name: "demo_c" help: "Untyped \"with\" label." type: UNTYPED )"
            R"(metric { label { name: "case" value: "big" } untyped { value: 1000000 } } )"
            R"(metric { label { name: "case" value: "inf" } untyped { value: inf } } )"
            R"(metric { label { name: "case" value: "nan" } untyped { value: nan } } )"
            R"(metric { label { name: "case" value: "neg_inf" } untyped { value: -inf } } )"
            R"(metric { label { name: "case" value: "one" } untyped { value: 1 } } )"
            R"(metric { label { name: "case" value: "quote \" back \\ nl \n" } untyped { value: -2.5 } } )"
            R"(metric { label { name: "case" value: "small" } untyped { value: 0.0001 } } )"
            R"(metric { label { name: "case" value: "tiny" } untyped { value: 1e-05 } })"
            "\n");
  const std::string text = EncodeProtoFromModule(gathered.families, ProtoEncoding::kText, EscapingScheme::kValues);
  EXPECT_TRUE(text.starts_with("name: \"demo_a_total\"\nhelp: \"Total things seen.\"\ntype: COUNTER\n")) << text;
}

TEST(PromProtoModule, AFileThatIsNoUsableModuleIsRefusedWithWhy) {
  const std::string not_elf = ::testing::TempDir() + "/not-a-module.so";
  std::ofstream(not_elf) << "# quorumscope\n";
  struct Case {
    std::string path;
    std::string reason;  // a part of the error's text
  } cases[] = {
      {::testing::TempDir() + "/missing/quorumscope-protobuf.so", "No such file or directory"},
      {not_elf, not_elf + ": "},
      // A library of the system, loaded by its name: not ours.
      {"libz.so.1", "libz.so.1: no entry quorumscope_proto_module"},
  };
  for (const Case& c : cases) {
    auto loaded = LoadProtoModule(c.path);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_NE(loaded.error().message().find(c.reason), std::string::npos) << loaded.error().message();
  }
  std::remove(not_elf.c_str());
  // The module the program uses is not touched by these.
  EXPECT_TRUE(ProtoModuleReady());
}

}  // namespace
}  // namespace prom
