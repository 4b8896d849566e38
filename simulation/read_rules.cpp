#include "simulation/read_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace quelto {

namespace {

const json& null_value() {
  static const json null_json;
  return null_json;
}

}  // namespace

void JsonRef::refuse(const std::string& expected) const {
  throw SpecError("\"" + shown_path() + "\": expected " + expected + ", found " + value_->type_name());
}

JsonRef JsonRef::operator[](const char* key) const {
  if (!value_->is_object()) refuse("an object");
  const std::string path = path_.empty() ? std::string(key) : path_ + "." + key;
  const auto it = value_->find(key);
  return JsonRef(it == value_->end() ? null_value() : *it, path);
}

JsonRef JsonRef::operator[](std::size_t i) const {
  const std::string path = path_ + "[" + std::to_string(i) + "]";
  const std::string expected = "an array of more than " + std::to_string(i) + " elements";
  if (!value_->is_array()) refuse(expected);
  if (value_->size() <= i) {
    throw SpecError("\"" + shown_path() + "\": expected " + expected + ", found " +
                    std::to_string(value_->size()) + " elements");
  }
  return JsonRef((*value_)[i], path);
}

bool JsonRef::has(const char* key) const {
  return value_->is_object() && value_->contains(key);
}

std::size_t JsonRef::size() const {
  if (value_->is_array() || value_->is_object()) return value_->size();
  return value_->is_null() ? 0 : 1;
}

std::size_t JsonRef::array_size() const {
  if (!value_->is_array()) refuse("an array");
  return value_->size();
}

std::vector<JsonRef> JsonRef::list_entries() const {
  std::vector<JsonRef> entries;
  if (value_->is_array()) {
    for (std::size_t i = 0; i < value_->size(); ++i) entries.push_back((*this)[i]);
  } else if (value_->is_object()) {
    for (auto it = value_->begin(); it != value_->end(); ++it) {
      entries.emplace_back(it.value(), path_.empty() ? it.key() : path_ + "." + it.key());
    }
  } else if (!value_->is_null()) {
    entries.push_back(*this);
  }
  return entries;
}

float JsonRef::as_float() const {
  if (value_->is_boolean()) return value_->get<bool>() ? 1.0f : 0.0f;
  if (value_->is_number_unsigned()) return static_cast<float>(value_->get<uint64_t>());
  if (value_->is_number_integer()) return static_cast<float>(value_->get<int64_t>());
  if (value_->is_number_float()) {
    const double d = value_->get<double>();
    // Round to nearest as the hardware would, spelled out beyond the float range so that no
    // conversion is left undefined: only from the midpoint between the largest float and 2^128
    // on does a value round to infinity ("3.4028235e38", the largest float printed, stays finite).
    constexpr double FLOAT_MAX = std::numeric_limits<float>::max();
    constexpr double FLOAT_OVERFLOW_MIDPOINT = 0x1.ffffffp127;
    const double magnitude = std::fabs(d);
    if (magnitude > FLOAT_MAX) {
      const float rounded =
          magnitude >= FLOAT_OVERFLOW_MIDPOINT ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
      return d < 0.0 ? -rounded : rounded;
    }
    return static_cast<float>(d);
  }
  refuse("a number");
}

int32_t JsonRef::as_int() const {
  if (value_->is_boolean()) return value_->get<bool>() ? 1 : 0;
  if (value_->is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value_->get<uint64_t>()));
  if (value_->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value_->get<int64_t>()));
  if (value_->is_number_float()) return static_cast<int32_t>(truncated_low_32_bits(value_->get<double>()));
  refuse("a number");
}

double JsonRef::as_double() const {
  if (value_->is_number_unsigned()) return static_cast<double>(value_->get<uint64_t>());
  if (value_->is_number_integer()) return static_cast<double>(value_->get<int64_t>());
  if (value_->is_number_float()) return value_->get<double>();
  refuse("a number");
}

bool JsonRef::as_bool() const {
  if (value_->is_boolean()) return value_->get<bool>();
  refuse("a boolean");
}

std::string JsonRef::as_string() const {
  if (value_->is_string()) return value_->get<std::string>();
  refuse("a string");
}

void replace_infinity_strings(json& value) {
  // An explicit stack rather than recursion: the parser accepts nesting of any depth, and a
  // deeply nested file must not overflow the call stack here.
  std::vector<json*> pending;
  if (value.is_object() || value.is_array()) pending.push_back(&value);
  while (!pending.empty()) {
    json& container = *pending.back();
    pending.pop_back();
    for (auto& element : container) {
      if (element.is_string() && element.get_ref<const std::string&>() == "Infinity") {
        element = INFINITY_REPLACEMENT;
      } else if (element.is_object() || element.is_array()) {
        pending.push_back(&element);
      }
    }
  }
}

namespace {

// Arrays of plain numbers (a mesh's vertices) are read before the parser runs, by a strict
// scanner of the number grammar with a correctly rounded conversion, and stand in the text the
// parser reads as one short placeholder string each, padded with blanks so that every byte
// keeps its position. The parser's own number conversion, character by character through its
// token buffer, is most of the time of a large mesh otherwise.
constexpr char PLACEHOLDER_TEXT[] = "\"\x7f\"";
constexpr std::size_t PLACEHOLDER_LENGTH = sizeof PLACEHOLDER_TEXT - 1;
const std::string PLACEHOLDER_VALUE = "\x7f";

// Builds the document bottom-up: a container is made once its last element has been read, at
// its final size, instead of growing element by element; a specification's mesh brings
// millions of three-element arrays, and growing each one costs three allocations. The stack of
// pending values keeps its capacity across containers.
class DocumentBuilder {
 public:
  // With `arrays`, the placeholder string stands for the next of them.
  DocumentBuilder(json& out, std::vector<json>* arrays) : out_(out), arrays_(arrays) {}

  // Every placeholder met was a value and every array was placed.
  bool placeholders_consistent() const { return arrays_ == nullptr || (!misplaced_ && next_ == arrays_->size()); }

  bool null() { return push(json(nullptr)); }
  bool boolean(bool v) { return push(json(v)); }
  bool number_integer(json::number_integer_t v) { return push(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return push(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return push(json(v)); }
  bool string(json::string_t& v) {
    if (arrays_ != nullptr && v == PLACEHOLDER_VALUE) {
      if (next_ == arrays_->size()) {
        misplaced_ = true;
        return push(json(nullptr));
      }
      return push(std::move((*arrays_)[next_++]));
    }
    // Only a member or an element is replaced; a document that is one bare string stays one.
    if (!frames_.empty() && v == "Infinity") return push(json(INFINITY_REPLACEMENT));
    return push(json(std::move(v)));
  }
  bool binary(json::binary_t& v) { return push(json(json::binary_t(std::move(v)))); }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool key(json::string_t& k) {
    if (arrays_ != nullptr && k == PLACEHOLDER_VALUE) misplaced_ = true;
    key_.push_back(std::move(k));
    return true;
  }
  bool end_array() {
    const std::size_t first = frames_.back();
    frames_.pop_back();
    json array = json::array();
    json::array_t& elements = array.get_ref<json::array_t&>();
    elements.reserve(values_.size() - first);
    for (std::size_t i = first; i < values_.size(); ++i) elements.push_back(std::move(values_[i]));
    values_.resize(first);
    return push(std::move(array));
  }
  bool end_object() {
    const std::size_t first = frames_.back();
    frames_.pop_back();
    const std::size_t count = values_.size() - first;
    json object = json::object();
    json::object_t& members = object.get_ref<json::object_t&>();
    // A repeated key keeps its last value, as the parser's own document does.
    const std::size_t first_key = key_.size() - count;
    for (std::size_t i = 0; i < count; ++i) {
      members[std::move(key_[first_key + i])] = std::move(values_[first + i]);
    }
    key_.resize(first_key);
    values_.resize(first);
    return push(std::move(object));
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

 private:
  bool open() {
    frames_.push_back(values_.size());
    return true;
  }
  bool push(json&& v) {
    if (frames_.empty()) {
      out_ = std::move(v);
    } else {
      values_.push_back(std::move(v));
    }
    return true;
  }

  json& out_;
  std::vector<json>* arrays_;
  std::size_t next_ = 0;
  bool misplaced_ = false;
  std::vector<json> values_;        // elements and member values of the open containers
  std::vector<std::string> key_;    // member keys of the open objects, one per pending value
  std::vector<std::size_t> frames_;  // where each open container's values begin
};

}  // namespace

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One number at p, as the parser would store it; false (nothing consumed) when the text there
// is not a number the parser would accept as one.
bool scan_number(const char*& p, const char* end, json& value) {
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (negative) ++q;
  if (q == end || !is_digit(*q)) return false;
  if (*q == '0') {
    ++q;
  } else {
    while (q < end && is_digit(*q)) ++q;
  }
  bool integer = true;
  if (q < end && *q == '.') {
    integer = false;
    ++q;
    if (q == end || !is_digit(*q)) return false;
    while (q < end && is_digit(*q)) ++q;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    integer = false;
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !is_digit(*q)) return false;
    while (q < end && is_digit(*q)) ++q;
  }
  // Integers keep their kind while they fit 64 bits and become floating-point numbers beyond.
  if (integer && negative) {
    int64_t i = 0;
    if (std::from_chars(p, q, i).ec == std::errc{}) {
      value = json(static_cast<json::number_integer_t>(i));
      p = q;
      return true;
    }
  } else if (integer) {
    uint64_t u = 0;
    if (std::from_chars(p, q, u).ec == std::errc{}) {
      value = json(static_cast<json::number_unsigned_t>(u));
      p = q;
      return true;
    }
  }
  double d = 0.0;
  const std::from_chars_result r = std::from_chars(p, q, d);
  // Out of range (which the parser refuses or takes as zero) is left to the parser.
  if (r.ec != std::errc{} || r.ptr != q || !std::isfinite(d)) return false;
  value = json(static_cast<json::number_float_t>(d));
  p = q;
  return true;
}

// The array of numbers opening at text[open], closed at the returned position; npos when the
// text there is anything else (nested arrays, other kinds, malformed or empty).
std::size_t scan_number_array(const std::string& text, std::size_t open, json& array) {
  const char* p = text.data() + open + 1;
  const char* end = text.data() + text.size();
  json::array_t elements;
  for (;;) {
    while (p < end && is_blank(*p)) ++p;
    json value;
    if (!scan_number(p, end, value)) return std::string::npos;
    elements.push_back(std::move(value));
    while (p < end && is_blank(*p)) ++p;
    if (p == end) return std::string::npos;
    if (*p == ']') break;
    if (*p != ',') return std::string::npos;
    ++p;
  }
  array = json(std::move(elements));
  return static_cast<std::size_t>(p - text.data());
}

// The text with each array of numbers outside strings replaced by the placeholder, and those
// arrays in text order.
std::string mask_number_arrays(const std::string& text, std::vector<json>& arrays) {
  std::string masked = text;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[') {
      json array;
      const std::size_t close = scan_number_array(text, i, array);
      if (close == std::string::npos) continue;
      masked.replace(i, PLACEHOLDER_LENGTH, PLACEHOLDER_TEXT);
      std::fill(masked.begin() + static_cast<std::ptrdiff_t>(i + PLACEHOLDER_LENGTH),
                masked.begin() + static_cast<std::ptrdiff_t>(close + 1), ' ');
      arrays.push_back(std::move(array));
      i = close;
    }
  }
  return masked;
}

}  // namespace

void parse_document(const std::string& text, json& out) {
  // The placeholders only ever stand where an array stood; when the masked text does not parse
  // cleanly with every placeholder a value (a malformed file, or a string that looks like the
  // placeholder), the original text is parsed as it is, and refused in the parser's own words.
  {
    std::vector<json> arrays;
    const std::string masked = mask_number_arrays(text, arrays);
    json document;
    DocumentBuilder builder(document, &arrays);
    try {
      json::sax_parse(masked.data(), masked.data() + masked.size(), &builder, json::input_format_t::json, false);
      if (builder.placeholders_consistent()) {
        out = std::move(document);
        return;
      }
    } catch (const json::exception&) {
    }
  }
  DocumentBuilder builder(out, nullptr);
  json::sax_parse(text.data(), text.data() + text.size(), &builder, json::input_format_t::json, false);
}

uint32_t truncated_low_32_bits(double x) {
  if (!std::isfinite(x)) return 0;
  // fmod is exact, so this is the two's-complement low word of the mathematical integer even
  // where the integer does not fit 64 bits.
  constexpr double TWO_POW_32 = 4294967296.0;
  double low = std::fmod(std::trunc(x), TWO_POW_32);
  if (low < 0.0) low += TWO_POW_32;
  return static_cast<uint32_t>(low);
}

std::string json_string_or(const json& obj, const char* key, const std::string& fallback) {
  return json_string_or(JsonRef(obj, ""), key, fallback);
}

std::string json_string_or(const JsonRef& obj, const char* key, const std::string& fallback) {
  if (!obj.value().is_object()) return fallback;
  const JsonRef member = obj[key];
  if (member.is_null()) return fallback;
  return member.as_string();
}

}  // namespace quelto
