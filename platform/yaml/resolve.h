// What a scalar node stands for, by the YAML 1.1 rules a configuration file
// relies on. A plain scalar without a tag is null ("", ~, null, Null, NULL),
// a bool (y yes true on / n no false off in their usual letter cases), an
// integer (decimal, 0x hex, 0o or leading-zero octal, 0b binary, with an
// optional sign and underscores), a float (decimal with fraction or exponent,
// .inf, -.inf, .nan) or else a string. Quoted and block scalars are strings.
// An explicit tag decides the type; a text that does not fit its tag gets
// type kOther. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/yaml/node.h"

namespace yaml {

enum class ScalarType { kNull, kBool, kInt, kFloat, kStr, kOther };

// An integer in [-2^63, 2^64 - 1], as YAML readers accept them.
struct Integer {
  bool negative = false;
  uint64_t magnitude = 0;

  std::optional<int64_t> ToInt64() const;
  friend bool operator==(const Integer&, const Integer&) = default;
};

struct Resolved {
  ScalarType type = ScalarType::kStr;
  // The tag in short form for messages: "!!null", "!!bool", "!!int",
  // "!!float", "!!str", or the explicit tag (shortened when it is one of
  // tag:yaml.org,2002's).
  std::string tag;
  bool boolean = false;  // kBool
  Integer integer;       // kInt
  double number = 0;     // kFloat
};

// REQUIRES: node.kind == NodeKind::kScalar.
Resolved Resolve(const Node& node);

// "tag:yaml.org,2002:int" as "!!int"; any other tag as it is.
std::string ShortTag(std::string_view tag);

// The single forms, for plain text.
bool IsNull(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
std::optional<Integer> ParseInteger(std::string_view text);
std::optional<double> ParseFloat(std::string_view text);

}  // namespace yaml
