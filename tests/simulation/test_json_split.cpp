#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulation/json_split.h"
#include "simulation/read_rules.h"

namespace quelto {
namespace {

// Texts of JSON documents drawn with a fixed seed, written token by token so that spacing,
// number spellings, escapes and repeated keys vary as they do in hand-made files.
class TextGenerator {
 public:
  explicit TextGenerator(uint32_t seed) : rng_(seed) {}

  // An object (or, now and then, an array) holding large arrays of triangles and of mixed
  // values, nested ones among them, between small values of every kind.
  std::string document() {
    const bool as_array = pick(4) == 0;
    std::vector<std::string> parts;
    parts.push_back(value(1));
    parts.push_back(std::string(1, '[') + space() + mesh(20 + pick(150)) + space() + "]");
    parts.push_back(array(1, 50 + pick(250)));
    parts.push_back(value(1));
    parts.push_back(std::string(1, '[') + array(2, 40 + pick(80)) + separator() + array(2, 40 + pick(80)) + "]");
    parts.push_back(array(1, 50 + pick(100)));
    std::string text = space() + (as_array ? "[" : "{");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) text += separator();
      if (!as_array) text += key() + space() + ":" + space();
      text += parts[i];
    }
    return text + space() + (as_array ? "]" : "}") + space();
  }

  // `count` triangles of three vertices of three numbers, as a mesh's "vectors" lists them,
  // without the brackets of the list.
  std::string mesh(int count) {
    std::string text;
    for (int t = 0; t < count; ++t) {
      if (t > 0) text += separator();
      text += "[";
      for (int v = 0; v < 3; ++v) {
        text += v > 0 ? ", [" : "[";
        for (int k = 0; k < 3; ++k) text += (k > 0 ? ", " : "") + number();
        text += "]";
      }
      text += "]";
    }
    return text;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string space() {
    static const char* const SPACES[] = {"", "", "", " ", "  ", "\n", "\n    ", "\t", "\r\n"};
    return SPACES[pick(std::size(SPACES))];
  }

  std::string separator() {
    std::string text(1, ',');
    return text.append(space());
  }

  std::string number() {
    static const char* const SPELLINGS[] = {
        "0", "-0", "7", "-17", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
        "18446744073709551615", "18446744073709551616", "0.5", "-0.0", "1e5", "1E-7", "-2.5e+300",
        "1e-400", "3.141592653589793", "12.50", "6.02214076E23",
    };
    if (pick(3) == 0) return SPELLINGS[pick(std::size(SPELLINGS))];
    // A coordinate as printed by a mesh exporter.
    std::string text = pick(2) ? "-" : "";
    text += std::to_string(pick(10)) + "." + std::to_string(pick(1000000000));
    if (pick(4) == 0) text += "e-" + std::to_string(pick(20));
    return text;
  }

  std::string string() {
    static const char* const STRINGS[] = {
        R"("Infinity")", R"("Infinity")", R"("infinity")", R"("-Infinity")", R"("Infinity ")",
        R"("[")", R"("]")", R"("{")", R"("}")", R"(",")", R"("],[")", R"("\"")", R"("\\")",
        R"("a\\\"],{")", R"("\\\\\"")", R"("\u005b\u005D\u007b")", R"("\u0022],")", R"("\ud83d\ude00")",
        R"("tab\tline\n")", R"("\/")", R"("")", "\"\xc3\xa9\xe2\x82\xac\"",
    };
    return STRINGS[pick(std::size(STRINGS))];
  }

  // "a" and "\u0061" are one key: an object often repeats a key.
  std::string key() {
    static const char* const KEYS[] = {R"("a")", R"("\u0061")", R"("b")", R"("Infinity")",
                                       R"("[k]")", R"("vectors")", R"("x,y")"};
    return KEYS[pick(std::size(KEYS))];
  }

  std::string value(int depth) {
    const int kind = pick(depth >= 3 ? 6 : 8);
    switch (kind) {
      case 0: case 1: return number();
      case 2: case 3: return string();
      case 4: return pick(2) ? "true" : "false";
      case 5: return "null";
      case 6: return array(depth + 1, pick(5));
      default: return object(depth + 1, pick(5));
    }
  }

  std::string array(int depth, int count) {
    std::string text(1, '[');
    text += space();
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += separator();
      text += value(depth) + space();
    }
    return text + "]";
  }

  std::string object(int depth, int count) {
    std::string text(1, '{');
    text += space();
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += separator();
      text += key() + space() + ":" + space() + value(depth) + space();
    }
    return text + "}";
  }

  std::mt19937 rng_;
};

ParseSplitting one_thread() { return ParseSplitting{}; }

ParseSplitting split_in_pieces_of(std::size_t chunk_bytes) {
  ParseSplitting splitting;
  splitting.threads = 4;
  splitting.chunk_bytes = chunk_bytes;
  return splitting;
}

// The document as dump() shows it (1 apart from 1.0, -0.0 apart from 0), or the exception.
std::string outcome(const std::string& text, const ParseSplitting& splitting, bool* in_pieces = nullptr) {
  try {
    json doc;
    const bool pieces = parse_document(text, doc, splitting);
    if (in_pieces != nullptr) *in_pieces = pieces;
    return doc.dump();
  } catch (const json::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Piece sizes from one element per piece to a few pieces per array.
constexpr std::size_t CHUNK_SIZES[] = {1, 6, 40, 300};

TEST(ParallelParse, GivesTheOneThreadDocumentOfRandomTexts) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string text = TextGenerator(seed).document();
    const std::string serial = outcome(text, one_thread());
    ASSERT_EQ(serial.rfind("error", 0), std::string::npos) << "seed " << seed << ": " << serial;
    for (const std::size_t chunk : CHUNK_SIZES) {
      bool in_pieces = false;
      EXPECT_EQ(outcome(text, split_in_pieces_of(chunk), &in_pieces), serial) << "seed " << seed << ", pieces of " << chunk;
      EXPECT_TRUE(in_pieces) << "seed " << seed << ", pieces of " << chunk;
    }
  }
}

TEST(ParallelParse, LargeMeshTextGoesParallelByDefaultWithTheSameDocument) {
  // Past the size from which the default call splits the text.
  TextGenerator generator(7);
  const std::string text = "{\"type\": \"TriangleMesh\", \"vectors\": [" + generator.mesh(45000) + "], \"name\": \"Infinity\"}";
  ASSERT_GT(text.size(), std::size_t{5} << 20);
  json by_default;
  parse_document(text, by_default);
  const std::string serial = outcome(text, one_thread());
  EXPECT_EQ(by_default.dump(), serial);
  ParseSplitting splitting = split_in_pieces_of(text.size() / 16);
  splitting.min_text_bytes = std::size_t{4} << 20;
  bool in_pieces = false;
  EXPECT_EQ(outcome(text, splitting, &in_pieces), serial);
  EXPECT_TRUE(in_pieces);
}

// Malformed texts, a fault inside a large array or beside it, and texts whose end the parser
// never reads: each gives what the one-thread parse gives, its exception message included.
TEST(ParallelParse, MalformedTextsGiveTheOneThreadOutcome) {
  const std::string mesh = TextGenerator(3).mesh(12);
  const std::string triangle = "[[1, 2, 3], [4, 5, 6], [7, 8, 9]]";
  const std::string cases[] = {
      // Inside a large array.
      "{\"v\": [" + mesh + ", [[1, 2, 3], [4, 5.e3, 6], [7, 8, 9]], " + mesh + "]}",
      "{\"v\": [" + mesh + ", [[1, 2, 3] [4, 5, 6], [7, 8, 9]], " + mesh + "]}",
      "{\"v\": [" + mesh + " " + triangle + ", " + mesh + "]}",
      "{\"v\": [" + mesh + ", " + triangle + " " + triangle + "]}",
      "{\"v\": [" + mesh + ", 01, " + mesh + "]}",
      "{\"v\": [" + mesh + ", -, " + mesh + "]}",
      "{\"v\": [" + mesh + ", 1e400, " + mesh + "]}",
      "{\"v\": [" + mesh + ", Infinity, " + mesh + "]}",
      "{\"v\": [" + mesh + ", \"a\tb\", " + mesh + "]}",
      "{\"v\": [" + mesh + ", \"\\x\", " + mesh + "]}",
      "{\"v\": [" + mesh + ", \"\\u12G4\", " + mesh + "]}",
      "{\"v\": [" + mesh + ", \"abc, " + mesh + "]}",
      "{\"v\": [" + mesh + ", ]}",
      "{\"v\": [" + mesh + ",, " + mesh + "]}",
      "{\"v\": [, " + mesh + "]}",
      "{\"v\": [" + mesh + ", {\"a\" 1}, " + mesh + "]}",
      "{\"v\": [" + mesh + ", {\"a\": 1, }, " + mesh + "]}",
      // Unbalanced or mismatched.
      "{\"v\": [" + mesh + ", [[1, 2, 3]], " + mesh + "}",
      "{\"v\": [" + mesh + ", {\"a\": [1, 2}], " + mesh + "]}",
      "{\"v\": [" + mesh + ", " + mesh,
      "{\"v\": [" + mesh + "]], " + mesh + "]}",
      "[[" + mesh + "]",
      // The large array is fine, the rest is not.
      "{\"v\": [" + mesh + "] \"w\": 1}",
      "{\"v\": [" + mesh + "], \"w\" 1}",
      "{\"v\": [" + mesh + "], \"w\": tru}",
      "{\"v\" [" + mesh + "]}",
      "{\"s\": \"abc\", \"v\": [" + mesh + "], \"t\": \"unterminated}",
      "[1, 2 [" + mesh + "]]",
      // Accepted: the parser stops at the end of the first value or skips a byte order mark.
      "{\"v\": [" + mesh + "]} trailing [" + mesh,
      "[" + mesh + "]]]}",
      "[" + mesh + "] [",
      "\xef\xbb\xbf{\"v\": [" + mesh + "]}",
      "5 [" + mesh + "]",
      "\"Infinity\" [" + mesh + "]",
      "",
      "   ",
  };
  for (const std::string& text : cases) {
    const std::string serial = outcome(text, one_thread());
    for (const std::size_t chunk : CHUNK_SIZES) {
      EXPECT_EQ(outcome(text, split_in_pieces_of(chunk)), serial) << "pieces of " << chunk << ": " << text;
    }
  }
}

TEST(SplitLargeArrays, CutsOnlyBetweenElementsOfTheArrayItself) {
  const std::string text = R"( {"s": "[,]\"[", "v": [[1, 2], "a,\\", {"k": [3, 4]}, 5, 6], "w": [7]} )";
  const std::optional<JsonSplit> split = split_large_arrays(text, 1);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->value_end, text.size() - 1);
  ASSERT_EQ(split->arrays.size(), 1u);
  const SplitArray& array = split->arrays[0];
  EXPECT_EQ(array.ordinal, 0u);
  EXPECT_EQ(text.substr(array.open, array.close + 1 - array.open), R"([[1, 2], "a,\\", {"k": [3, 4]}, 5, 6])");
  std::vector<std::string> pieces;
  std::size_t begin = array.open + 1;
  for (const std::size_t cut : array.cuts) {
    EXPECT_EQ(text[cut], ',');
    pieces.push_back(text.substr(begin, cut - begin));
    begin = cut + 1;
  }
  pieces.push_back(text.substr(begin, array.close - begin));
  EXPECT_EQ(pieces, (std::vector<std::string>{"[1, 2]", R"( "a,\\")", R"( {"k": [3, 4]})", " 5", " 6"}));
}

TEST(SplitLargeArrays, OrdinalsCountTheArraysLeftOnceSplitOnesAreEmptied) {
  // The first split array holds two arrays that the parser of the emptied text never meets.
  const std::string text = "[[0], [[1], [2], 3], [4], [5, 6, 7]]";
  const std::optional<JsonSplit> split = split_large_arrays(text, 3);
  ASSERT_TRUE(split.has_value());
  ASSERT_EQ(split->arrays.size(), 2u);
  EXPECT_EQ(text.substr(split->arrays[0].open, 13), "[[1], [2], 3]");
  EXPECT_EQ(split->arrays[0].ordinal, 2u);
  EXPECT_EQ(text.substr(split->arrays[1].open, 9), "[5, 6, 7]");
  EXPECT_EQ(split->arrays[1].ordinal, 4u);
}

}  // namespace
}  // namespace quelto
