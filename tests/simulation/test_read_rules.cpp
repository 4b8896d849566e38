#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "simulation/read_rules.h"

namespace quelto {
namespace {

constexpr float FLOAT_MAX = std::numeric_limits<float>::max();
constexpr float FLOAT_INF = std::numeric_limits<float>::infinity();

enum ReadKind { READ_FLOAT, READ_INT, READ_DOUBLE, READ_BOOL, READ_STRING };

// The value a read gives, as a double, or nothing when the read refuses the value.
std::optional<double> try_read(const json& value, ReadKind kind) {
  const JsonRef ref(value, "key");
  try {
    switch (kind) {
      case READ_FLOAT: return ref.as_float();
      case READ_INT: return ref.as_int();
      case READ_DOUBLE: return ref.as_double();
      case READ_BOOL: return ref.as_bool() ? 1.0 : 0.0;
      case READ_STRING: return ref.as_string().size();
    }
  } catch (const SpecError&) {
  }
  return std::nullopt;
}

TEST(JsonReadRules, KindsEachReadAccepts) {
  const std::optional<double> no;
  struct Case {
    const char* text;
    std::optional<double> as_float, as_int, as_double, as_bool, as_string_size;
  } cases[] = {
      {"false", 0.0, 0.0, no, 0.0, no},
      {"true", 1.0, 1.0, no, 1.0, no},
      {"-3", -3.0, -3.0, -3.0, no, no},
      {"4000000000", 4e9, -294967296.0, 4e9, no, no},
      {"2.75", 2.75, 2.0, 2.75, no, no},
      {"-2.75", -2.75, -2.0, -2.75, no, no},
      {"\"2.5\"", no, no, no, no, 3.0},
      {"null", no, no, no, no, no},
      {"[1]", no, no, no, no, no},
      {"{\"a\": 1}", no, no, no, no, no},
  };
  for (const Case& c : cases) {
    const json value = json::parse(c.text);
    EXPECT_EQ(try_read(value, READ_FLOAT), c.as_float) << c.text;
    EXPECT_EQ(try_read(value, READ_INT), c.as_int) << c.text;
    EXPECT_EQ(try_read(value, READ_DOUBLE), c.as_double) << c.text;
    EXPECT_EQ(try_read(value, READ_BOOL), c.as_bool) << c.text;
    EXPECT_EQ(try_read(value, READ_STRING), c.as_string_size) << c.text;
  }
  const json text("x y");
  EXPECT_EQ(JsonRef(text, "key").as_string(), "x y");
}

TEST(JsonReadRules, RefusalNamesKeyPathAndWhatWasExpected) {
  const json doc = json::parse(R"({"struct_list": [{}, {"mat_index": "three"}]})");
  try {
    JsonRef(doc, "")["struct_list"][1]["mat_index"].as_int();
    FAIL() << "a string read as int32";
  } catch (const SpecError& e) {
    EXPECT_STREQ(e.what(), "\"struct_list[1].mat_index\": expected a number, found string");
  }
}

TEST(JsonReadRules, IntegerKeepsLow32BitsAndFloatTruncatesTowardZero) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"4294967297", 1},
      {"-4294967295", 1},
      {"2147483648", std::numeric_limits<int32_t>::min()},
      {"-2147483649", std::numeric_limits<int32_t>::max()},
      {"-0.9", 0},
      {"7.999", 7},
      {"-7.999", -7},
      // A floating-point form reads like the integer it truncates to.
      {"3e9", static_cast<int32_t>(3000000000u)},
      {"3000000000", static_cast<int32_t>(3000000000u)},
      {"4294967296.5", 0},
      {"-4294967297.5", -1},
      // 10^20 mod 2^32, worked out with integer arithmetic.
      {"1e20", 1661992960},
  };
  for (const Case& c : cases) {
    const json value = json::parse(c.text);
    EXPECT_EQ(JsonRef(value, "key").as_int(), c.expected) << c.text;
  }
}

TEST(JsonReadRules, FloatRoundsToNearestUpToTheOverflowMidpoint) {
  // The midpoint between the largest float and 2^128 is the first value that rounds to infinity.
  const double midpoint = 0x1.ffffffp127;
  struct Case {
    double value;
    float expected;
  } cases[] = {
      {0.1, 0.1f},
      {3.4028235e38, FLOAT_MAX},  // the largest float as printed with nine digits
      {std::nextafter(midpoint, 0.0), FLOAT_MAX},
      {midpoint, FLOAT_INF},
      {-midpoint, -FLOAT_INF},
      {-3.4028235e38, -FLOAT_MAX},
      {1e39, FLOAT_INF},
  };
  for (const Case& c : cases) {
    const json value(c.value);
    EXPECT_EQ(JsonRef(value, "key").as_float(), c.expected) << c.value;
  }
  const json odd_integer(16777217);
  EXPECT_EQ(JsonRef(odd_integer, "key").as_float(), 16777216.0f);
}

TEST(JsonReadRules, MissingMemberReadsAsNullAndOnlyHasTellsPresence) {
  const json doc = json::parse(R"({"present_null": null, "n": 5})");
  const JsonRef root(doc, "");
  EXPECT_TRUE(root["absent"].is_null());
  EXPECT_FALSE(root.has("absent"));
  EXPECT_TRUE(root["present_null"].is_null());
  EXPECT_TRUE(root.has("present_null"));
  EXPECT_EQ(root["absent"].path(), "absent");
  EXPECT_THROW(root["absent"].as_float(), SpecError);
  EXPECT_FALSE(root["n"].has("x"));
}

TEST(JsonReadRules, MemberOfNonObjectAndShortArrayAreRefusedWithTheirPaths) {
  const json doc = json::parse(R"({"n": 5, "list": [1, 2, 3], "grid": [[0, 1], [2]]})");
  const JsonRef root(doc, "");
  struct Case {
    std::function<void()> read;
    const char* message;
  } cases[] = {
      {[&] { root["n"]["x"]; }, "\"n\": expected an object, found number"},
      {[&] { root["absent"]["x"]; }, "\"absent\": expected an object, found null"},
      {[&] { root["list"][3]; }, "\"list\": expected an array of more than 3 elements, found 3 elements"},
      {[&] { root["grid"][1][1]; }, "\"grid[1]\": expected an array of more than 1 elements, found 1 elements"},
      {[&] { root["n"][0]; }, "\"n\": expected an array of more than 0 elements, found number"},
      {[&] { root["list"]["x"]; }, "\"list\": expected an object, found array"},
      {[&] { JsonRef(doc["list"], "")["x"]; }, "\"<document>\": expected an object, found array"},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const SpecError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(root["grid"][0][1].as_int(), 1);
  EXPECT_EQ(root["grid"][0][1].path(), "grid[0][1]");
}

TEST(JsonReadRules, SizeCountsElementsMembersOrOne) {
  struct Case {
    const char* text;
    std::size_t size;
  } cases[] = {
      {"[1, 2, 3]", 3}, {"[]", 0}, {"{\"a\": 1, \"b\": 2}", 2}, {"{}", 0}, {"null", 0},
      {"0", 1},         {"2.5", 1}, {"\"\"", 1},                 {"false", 1},
  };
  for (const Case& c : cases) {
    const json value = json::parse(c.text);
    EXPECT_EQ(JsonRef(value, "key").size(), c.size) << c.text;
  }
}

json parsed(const std::string& text) {
  json doc;
  parse_document(text, doc);
  return doc;
}

TEST(ParseDocument, ReplacesTheExactStringInfinityAtAnyDepth) {
  const json doc = parsed(R"({
    "a": "Infinity",
    "b": ["Infinity", ["Infinity"], {"c": "Infinity"}],
    "Infinity": "key stays",
    "signed": "-Infinity", "lower": "infinity", "padded": "Infinity ", "lead": " Infinity",
    "number": 3
  })");
  const JsonRef root(doc, "");
  EXPECT_TRUE(doc["a"].is_number_float());
  EXPECT_EQ(root["a"].as_double(), 1e20);
  EXPECT_EQ(root["b"][0].as_double(), 1e20);
  EXPECT_EQ(root["b"][1][0].as_double(), 1e20);
  EXPECT_EQ(root["b"][2]["c"].as_double(), 1e20);
  EXPECT_EQ(root["b"][2]["c"].as_float(), 1e20f);
  EXPECT_EQ(doc["Infinity"], "key stays");
  EXPECT_EQ(doc["signed"], "-Infinity");
  EXPECT_EQ(doc["lower"], "infinity");
  EXPECT_EQ(doc["padded"], "Infinity ");
  EXPECT_EQ(doc["lead"], " Infinity");
  EXPECT_EQ(doc["number"], 3);
}

TEST(ParseDocument, LeavesADocumentThatIsNeitherObjectNorArray) {
  EXPECT_EQ(parsed("\"Infinity\""), "Infinity");
  EXPECT_EQ(parsed("2.0"), 2.0);
}

TEST(ParseDocument, DeepNestingDoesNotExhaustTheStack) {
  constexpr int DEPTH = 300000;
  const json doc = parsed(std::string(DEPTH, '[') + "\"Infinity\"" + std::string(DEPTH, ']'));
  const json* innermost = &doc;
  for (int d = 0; d < DEPTH; ++d) innermost = &(*innermost)[0];
  EXPECT_EQ(*innermost, 1e20);
}

// The parser's own document from a stream, with each member or element that is the string
// "Infinity" then replaced by a walk over it.
json replaced_stream_parse(const std::string& text) {
  std::istringstream in(text);
  json doc;
  in >> doc;
  std::vector<json*> pending;
  if (doc.is_structured()) pending.push_back(&doc);
  while (!pending.empty()) {
    json& container = *pending.back();
    pending.pop_back();
    for (auto& element : container) {
      if (element == "Infinity") {
        element = 1e20;
      } else if (element.is_structured()) {
        pending.push_back(&element);
      }
    }
  }
  return doc;
}

// The document parse_document builds must be the one the parser builds from a stream, with
// the "Infinity" strings then replaced: same kinds of number (dump tells 1 from 1.0 and -0.0
// from 0), same values, same refusal message for malformed text.
std::string oracle_parse(const std::string& text) {
  try {
    return replaced_stream_parse(text).dump();
  } catch (const json::exception& e) {
    return std::string("error: ") + e.what();
  }
}

std::string fast_parse(const std::string& text) {
  try {
    json doc;
    parse_document(text, doc);
    return doc.dump();
  } catch (const json::exception& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(ParseDocument, BuildsTheParsersDocumentWithInfinityReplaced) {
  const std::string cases[] = {
      R"({"vectors": [[[0.1, -2.5e-3, 3], [1E2, -0, 0.0]], [[-0.0, 1e-400, 5e-324]]]})",
      R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 123456789012345678901234567890])",
      R"({"a": [1, "Infinity", 2], "b": [true, 1, false], "c": [null, 1], "d": ["Infinity"], "e": []})",
      R"({"k": [ 1 ,	2
, 3 ], "s": "[1, 2, 3]", "t": "\"[4, 5]\\", "u": [6]})",
      "[[1,2],[3,4]] trailing [5, 6] text",
      R"({"dup": [1, 2], "dup": [3]})",
      "\"Infinity\"",
      "[1, 2]",
      // Malformed numbers and arrays, each refused in the parser's words.
      "[01, 2]", "[1., 2]", "[.5]", "[1e, 2]", "[+1]", "[1 2]", "[1,]", "[1, 2", "[1e400]", "[-]",
      "{[1, 2]: 3}", "{\"a\" [1, 2]}", "[1, 2] [3", "", "{\"a\": [1, 2] \"b\": 3}",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(fast_parse(text), oracle_parse(text)) << text;
  }
}

TEST(JsonStringOr, FallbackUnlessAStringMemberIsPresent) {
  const json doc = json::parse(R"({"name": "ring", "none": null, "num": 4, "empty": ""})");
  EXPECT_EQ(json_string_or(doc, "name", "fb"), "ring");
  EXPECT_EQ(json_string_or(doc, "empty", "fb"), "");
  EXPECT_EQ(json_string_or(doc, "none", "fb"), "fb");
  EXPECT_EQ(json_string_or(doc, "absent", "fb"), "fb");
  for (const char* not_object : {"null", "[\"name\"]", "\"name\"", "3"}) {
    EXPECT_EQ(json_string_or(json::parse(not_object), "name", "fb"), "fb") << not_object;
  }
  EXPECT_THROW(json_string_or(doc, "num", "fb"), SpecError);
}

TEST(JsonStringOr, RefusalThroughAReferenceNamesTheFullPath) {
  const json doc = json::parse(R"({"struct_list": [{"name": 4}]})");
  try {
    json_string_or(JsonRef(doc, "")["struct_list"][0], "name", "");
    FAIL() << "a number read as a string";
  } catch (const SpecError& e) {
    EXPECT_STREQ(e.what(), "\"struct_list[0].name\": expected a string, found number");
  }
}

TEST(TruncatedLow32Bits, ExactBeyondSixtyFourBitsAndZeroWhenNotFinite) {
  EXPECT_EQ(truncated_low_32_bits(-1.5), 0xffffffffu);
  EXPECT_EQ(truncated_low_32_bits(0x1p70 + 0x1p31), 0x80000000u);
  EXPECT_EQ(truncated_low_32_bits(-0x1p70 - 0x1p31), 0x80000000u);
  EXPECT_EQ(truncated_low_32_bits(std::numeric_limits<double>::infinity()), 0u);
  EXPECT_EQ(truncated_low_32_bits(std::nan("")), 0u);
}

}  // namespace
}  // namespace quelto
