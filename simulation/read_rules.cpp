#include "simulation/read_rules.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <span>
#include <vector>

#include "common/load_threads.h"
#include "simulation/json_split.h"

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
// The elements of a large array, parsed apart in pieces, that the builder moves into the array
// the parser meets as the `ordinal`-th start of array, whose own text is left without elements.
struct SplicedArray {
  std::size_t ordinal;
  std::span<json> pieces;  // each an array of some of the elements, in order
};

// The splice does not fit the text the parser reads.
class SpliceMismatch : public std::exception {};

// Nesting below which release_without_allocating leaves containers to their own destructors.
constexpr int RELEASE_DEPTH = 256;

// The parser's destructor of a non-empty array or object gathers its elements into a vector of
// its own first, so that destroying a document allocates; under exhausted memory that throws
// inside a destructor, while an exception unwinds, and ends the process. Emptied from the
// leaves up, every container destroyed is empty and nothing is allocated.
void release_without_allocating(json& value, int depth = 0) {
  if (depth > RELEASE_DEPTH) return;
  if (value.is_array()) {
    json::array_t& elements = value.get_ref<json::array_t&>();
    for (json& element : elements) release_without_allocating(element, depth + 1);
    elements.clear();
  } else if (value.is_object()) {
    json::object_t& members = value.get_ref<json::object_t&>();
    for (auto& member : members) release_without_allocating(member.second, depth + 1);
    members.clear();
  }
}

void release_without_allocating(std::vector<json>& values) {
  for (json& value : values) release_without_allocating(value);
}

class DocumentBuilder {
 public:
  explicit DocumentBuilder(json& out, std::span<SplicedArray> spliced = {}) : out_(out), spliced_(spliced) {}
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;
  // A parse that stopped midway, on a refusal or for want of memory, leaves its open containers.
  ~DocumentBuilder() { release_without_allocating(values_); }

  // Every spliced array has been met.
  bool spliced_all() const { return next_splice_ == spliced_.size(); }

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
  bool start_array(std::size_t) {
    if (next_splice_ < spliced_.size() && arrays_started_ == spliced_[next_splice_].ordinal) {
      splice_depth_ = frames_.size() + 1;
    }
    ++arrays_started_;
    return open();
  }
  bool key(json::string_t& k) {
    key_.push_back(std::move(k));
    return true;
  }
  bool end_array() {
    if (frames_.size() == splice_depth_) return end_spliced_array();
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
  bool end_spliced_array() {
    const std::size_t first = frames_.back();
    frames_.pop_back();
    splice_depth_ = 0;
    if (values_.size() != first) throw SpliceMismatch();
    std::size_t count = 0;
    for (const json& piece : spliced_[next_splice_].pieces) {
      if (!piece.is_array()) throw SpliceMismatch();
      count += piece.size();
    }
    json array = json::array();
    json::array_t& elements = array.get_ref<json::array_t&>();
    elements.reserve(count);
    for (json& piece : spliced_[next_splice_].pieces) {
      for (json& element : piece.get_ref<json::array_t&>()) elements.push_back(std::move(element));
      piece = json();
    }
    ++next_splice_;
    return push(std::move(array));
  }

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
  std::span<SplicedArray> spliced_;
  std::size_t next_splice_ = 0;
  std::size_t arrays_started_ = 0;
  std::size_t splice_depth_ = 0;  // frame count inside the open spliced array; 0: none open
};

void parse_serially(const std::string& text, json& out) {
  DocumentBuilder builder(out);
  json::sax_parse(text.data(), text.data() + text.size(), &builder, json::input_format_t::json, false);
}

// A text this long is worth the scan for large arrays: a mesh of some thousand triangles.
constexpr std::size_t PARALLEL_PARSE_MIN_BYTES = std::size_t{1} << 20;
// Pieces per thread: enough to even out pieces of unequal cost.
constexpr std::size_t PIECES_PER_THREAD = 4;
// Smaller pieces would cost more in their own copy and parse set-up than they save.
constexpr std::size_t MIN_PIECE_BYTES = std::size_t{64} << 10;

// One piece of a split array: the text between two of its separators (or brackets).
struct Piece {
  std::size_t begin;
  std::size_t end;
};

// The piece as a whole array of its own, parsed to its end: it must hold at least one element,
// so that the pieces of an array joined by their separators are exactly its element list.
bool parse_piece(const std::string& text, const Piece& piece, json& out) {
  std::string wrapped;
  wrapped.reserve(piece.end - piece.begin + 2);
  wrapped.push_back('[');
  wrapped.append(text, piece.begin, piece.end - piece.begin);
  wrapped.push_back(']');
  DocumentBuilder builder(out);
  json::sax_parse(wrapped.data(), wrapped.data() + wrapped.size(), &builder, json::input_format_t::json, true);
  return out.is_array() && !out.empty();
}

// The large arrays' pieces in parallel, then the rest of the text, with those arrays' elements
// left out, on the calling thread, moving the pieces in. False when any step fails or does not
// fit: the caller then parses the whole text again for the one-thread document or exception.
bool parse_in_parallel(const std::string& text, json& out, const ParseSplitting& splitting) {
  const std::optional<JsonSplit> split = split_large_arrays(text, splitting.chunk_bytes);
  if (!split) return false;

  std::vector<Piece> pieces;
  for (const SplitArray& array : split->arrays) {
    std::size_t begin = array.open + 1;
    for (const std::size_t cut : array.cuts) {
      pieces.push_back({begin, cut});
      begin = cut + 1;
    }
    pieces.push_back({begin, array.close});
  }
  std::vector<json> parsed(pieces.size());
  // Whatever the pieces still hold when this returns, or when an exception leaves it.
  struct Released {
    std::vector<json>& values;
    ~Released() { release_without_allocating(values); }
  } released{parsed};
  std::vector<unsigned char> piece_ok(pieces.size(), 0);
  const std::int64_t piece_count = static_cast<std::int64_t>(pieces.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(splitting.threads)
  for (std::int64_t p = 0; p < piece_count; ++p) {
    const std::size_t i = static_cast<std::size_t>(p);
    try {
      piece_ok[i] = parse_piece(text, pieces[i], parsed[i]) ? 1 : 0;
    } catch (...) {
      // Refused or out of memory: the one-thread parse says which.
    }
  }
  if (std::find(piece_ok.begin(), piece_ok.end(), 0) != piece_ok.end()) return false;

  std::vector<SplicedArray> spliced;
  std::string rest;
  std::size_t kept_from = 0;
  std::size_t first_piece = 0;
  for (const SplitArray& array : split->arrays) {
    rest.append(text, kept_from, array.open + 1 - kept_from);
    kept_from = array.close;
    spliced.push_back({array.ordinal, std::span<json>(parsed).subspan(first_piece, array.cuts.size() + 1)});
    first_piece += array.cuts.size() + 1;
  }
  rest.append(text, kept_from, split->value_end - kept_from);

  json document;
  DocumentBuilder builder(document, spliced);
  json::sax_parse(rest.data(), rest.data() + rest.size(), &builder, json::input_format_t::json, false);
  if (!builder.spliced_all()) return false;
  out = std::move(document);
  return true;
}

}  // namespace

void parse_document(const std::string& text, json& out) {
  ParseSplitting splitting;
  splitting.threads = load_thread_count();
  splitting.min_text_bytes = PARALLEL_PARSE_MIN_BYTES;
  const std::size_t pieces = static_cast<std::size_t>(std::max(splitting.threads, 1)) * PIECES_PER_THREAD;
  splitting.chunk_bytes = std::max(MIN_PIECE_BYTES, text.size() / pieces);
  parse_document(text, out, splitting);
}

bool parse_document(const std::string& text, json& out, const ParseSplitting& splitting) {
  if (splitting.threads > 1 && text.size() >= splitting.min_text_bytes) {
    try {
      if (parse_in_parallel(text, out, splitting)) return true;
    } catch (...) {
      // Whatever went wrong, the one-thread parse below gives the outcome.
    }
  }
  parse_serially(text, out);
  return false;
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
