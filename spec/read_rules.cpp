/*
 * Gives checked access to JSON values while remembering the key path that led to each one.
 * Indexing steps to a child and extends the path, and the as_ functions convert the value or throw
 * a SpecError that names the path. A missing key turns into null rather than an error, so callers
 * can test for it, and only a later conversion or lookup refuses it.
 */
#include "spec/read_rules.h"

#include <cmath>
#include <limits>

namespace quelto {

namespace {

const json& null_value() {
  // Static because a JsonRef keeps a pointer to its value, which would dangle with a local object.
  static const json null_json;
  return null_json;
}

const char* kind_name(const json& v) {
  // nlohmann's own names, except that "number" hides which kind of number it was.
  return v.type_name();
}

}  // namespace

void JsonRef::refuse(const char* expected) const {
  throw SpecError("\"" + path_ + "\": expected " + expected + ", found " + kind_name(*value_));
}

JsonRef JsonRef::operator[](const char* key) const {
  if (!value_->is_object()) refuse("an object");
  // Paths grow as "sources", "sources[0]", "sources[0].type"; the root has an empty path and adds
  // no leading dot.
  const std::string path = path_.empty() ? std::string(key) : path_ + "." + key;
  const auto it = value_->find(key);
  return JsonRef(it == value_->end() ? null_value() : *it, path);
}

JsonRef JsonRef::operator[](std::size_t i) const {
  const std::string path = path_ + "[" + std::to_string(i) + "]";
  if (!value_->is_array()) refuse(("an array of more than " + std::to_string(i) + " elements").c_str());
  // Checked apart from the kind so that the message can give the actual length: index 2 of a
  // two-element array reports "more than 2 elements, found 2".
  if (value_->size() <= i) {
    throw SpecError("\"" + path_ + "\": expected an array of more than " + std::to_string(i) +
                    " elements, found " + std::to_string(value_->size()));
  }
  return JsonRef((*value_)[i], path);
}

// A key holding null counts as present, and a value that is not an object gives false instead of
// throwing.
bool JsonRef::has(const char* key) const {
  return value_->is_object() && value_->contains(key);
}

std::size_t JsonRef::size() const {
  if (value_->is_array() || value_->is_object()) return value_->size();
  return value_->is_null() ? 0 : 1;
}

float JsonRef::as_float() const {
  if (value_->is_boolean()) return value_->get<bool>() ? 1.0f : 0.0f;
  // The unsigned test comes first because is_number_integer is true for unsigned values too, and
  // reading those from 2^63 up as int64_t would make them negative.
  if (value_->is_number_unsigned()) return static_cast<float>(value_->get<uint64_t>());
  if (value_->is_number_integer()) return static_cast<float>(value_->get<int64_t>());
  if (value_->is_number_float()) {
    const double d = value_->get<double>();
    // Out-of-range values become infinities rather than an undefined conversion.
    constexpr double FLOAT_MAX = std::numeric_limits<float>::max();
    if (d > FLOAT_MAX) return std::numeric_limits<float>::infinity();
    if (d < -FLOAT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }
  refuse("a number");
}

int32_t JsonRef::as_int() const {
  if (value_->is_boolean()) return value_->get<bool>() ? 1 : 0;
  // Keeps the low 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
  if (value_->is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value_->get<uint64_t>()));
  if (value_->is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value_->get<int64_t>()));
  if (value_->is_number_float()) {
    // Truncation is toward zero, so -2.7 gives -2. The negated comparison that follows also
    // refuses NaN.
    const double t = std::trunc(value_->get<double>());
    // Beyond 64 bits the truncation has no integer to keep the low bits of.
    if (!(std::fabs(t) < 9.2233720368547758e18)) refuse("an integer-valued number in range");
    // Goes through int64_t because converting a negative double straight to an unsigned type is
    // undefined.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
  }
  refuse("a number");
}

// Booleans are refused here, although as_float and as_int take them as 0 or 1.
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
  if (value.is_object() || value.is_array()) {
    // Visits the values of an object, not its keys, at any depth.
    for (auto& element : value) replace_infinity_strings(element);
  } else if (value.is_string() && value.get_ref<const std::string&>() == "Infinity") {
    value = INFINITY_REPLACEMENT;
  }
}

std::string json_string_or(const json& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  // A present value that is not a string is refused instead of replaced by the fallback.
  return JsonRef(*it, key).as_string();
}

}  // namespace quelto
