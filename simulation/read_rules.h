#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quelto {

using json = nlohmann::json;  // objects keyed in sorted order

// The string "Infinity" anywhere in a specification stands for this number.
inline constexpr double INFINITY_REPLACEMENT = 1e20;

// A specification value the readers do not accept: a wrong JSON kind, a missing required key
// or an array too short for the index read. The message names the key path.
class SpecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read position in the specification document that knows its key path, so a refusal can
// say where it happened. Reads follow one set of rules: a missing member reads as null;
// float32 and int32 reads take booleans and every number kind; double reads take numbers
// only; boolean and string reads take only their own kind.
class JsonRef {
 public:
  // The reference only points at `value`, which must outlive it.
  JsonRef(const json& value, std::string path) : value_(&value), path_(std::move(path)) {}
  JsonRef(json&&, std::string) = delete;

  // Object member; a missing one reads as null. The value must be an object.
  JsonRef operator[](const char* key) const;
  // Array element; the value must be an array holding more than i elements.
  JsonRef operator[](std::size_t i) const;
  JsonRef operator[](int i) const { return (*this)[static_cast<std::size_t>(i)]; }
  // Presence of a member (absent and null differ only here).
  bool has(const char* key) const;
  // Array: element count; object: member count; null: 0; anything else: 1.
  std::size_t size() const;
  bool is_null() const { return value_->is_null(); }
  // Element count of a value that must be an array.
  std::size_t array_size() const;
  // The entries of a list: an array's elements, an object's member values in key order, any
  // other value itself, and none for null.
  std::vector<JsonRef> list_entries() const;

  float as_float() const;
  int32_t as_int() const;
  double as_double() const;
  bool as_bool() const;
  std::string as_string() const;

  const json& value() const { return *value_; }
  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void refuse(const std::string& expected) const;
  // The path as a refusal shows it; the document itself has an empty path.
  std::string shown_path() const { return path_.empty() ? "<document>" : path_; }

  const json* value_;
  std::string path_;
};

// Parses one JSON value from `text` into `out` (anything after the value is ignored), with
// every string "Infinity" among the members and elements, at any depth, replaced by
// INFINITY_REPLACEMENT; a document that is neither object nor array is left alone. Malformed
// text throws the parser's own exception.
// A large text (several megabytes, with more than one OpenMP thread available) has its large
// arrays' elements parsed piece by piece on several threads into the same document.
void parse_document(const std::string& text, json& out);

// How parse_document spreads a text over threads.
struct ParseSplitting {
  int threads = 1;                 // at most 1: the whole text on the calling thread
  std::size_t min_text_bytes = 0;  // a shorter text is parsed on the calling thread
  std::size_t chunk_bytes = 0;     // text of one piece of a large array
};

// parse_document with the splitting given. The document, and for malformed text the exception,
// are those of the one-thread parse in every case: whenever a piece fails, the whole text is
// parsed again on the calling thread. Returns true when the pieces gave the document.
bool parse_document(const std::string& text, json& out, const ParseSplitting& splitting);

// The string member `key` of `obj` when obj is an object holding it with a value other than null
// (which must then be a string), else `fallback`.
std::string json_string_or(const json& obj, const char* key, const std::string& fallback);
// The same, naming the member's full key path when its value is refused.
std::string json_string_or(const JsonRef& obj, const char* key, const std::string& fallback);

// The low 32 bits (two's complement) of x truncated toward zero; 0 for a non-finite x. A
// floating-point number read as an integer reads like the integer it truncates to, so 3e9 and
// 3000000000 give the same int32.
uint32_t truncated_low_32_bits(double x);

}  // namespace quelto
