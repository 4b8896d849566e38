#include "simulation/read_rules.h"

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

namespace {

// Builds the document bottom-up: a container is made once its last element has been read, at
// its final size, instead of growing element by element; a specification's mesh brings
// millions of three-element arrays, and growing each one costs three allocations. The stack of
// pending values keeps its capacity across containers. "Infinity" strings are replaced as they
// are read.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(json& out) : out_(out) {}

  bool null() { return push(json(nullptr)); }
  bool boolean(bool v) { return push(json(v)); }
  bool number_integer(json::number_integer_t v) { return push(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return push(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return push(json(v)); }
  bool string(json::string_t& v) {
    // Only a member or an element is replaced; a document that is one bare string stays one.
    if (!frames_.empty() && v == "Infinity") return push(json(INFINITY_REPLACEMENT));
    return push(json(std::move(v)));
  }
  bool binary(json::binary_t& v) { return push(json(json::binary_t(std::move(v)))); }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool key(json::string_t& k) {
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
  std::vector<json> values_;        // elements and member values of the open containers
  std::vector<std::string> key_;    // member keys of the open objects, one per pending value
  std::vector<std::size_t> frames_;  // where each open container's values begin
};

}  // namespace

void parse_document(const std::string& text, json& out) {
  DocumentBuilder builder(out);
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
