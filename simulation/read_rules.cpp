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
