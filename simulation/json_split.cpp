#include "simulation/json_split.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelto {

namespace {

enum ByteClass : uint8_t { PLAIN, QUOTE, OPEN_ARRAY, OPEN_OBJECT, CLOSE_ARRAY, CLOSE_OBJECT, COMMA };

constexpr std::array<uint8_t, 256> byte_classes() {
  std::array<uint8_t, 256> classes{};
  classes['"'] = QUOTE;
  classes['['] = OPEN_ARRAY;
  classes['{'] = OPEN_OBJECT;
  classes[']'] = CLOSE_ARRAY;
  classes['}'] = CLOSE_OBJECT;
  classes[','] = COMMA;
  return classes;
}

constexpr std::array<uint8_t, 256> BYTE_CLASSES = byte_classes();

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset of the first byte from `i` on that may be a quote, bracket, brace or comma (or
// text.size()). A mesh's text is mostly digits: sixteen bytes are tested at a time, and a byte
// that only resembles one of them is classed again by the caller.
std::size_t next_structural(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  // Setting bit 5 turns '[' into '{' and ']' into '}'.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i open_brace = _mm_set1_epi8('{');
  const __m128i close_brace = _mm_set1_epi8('}');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i folded = _mm_or_si128(bytes, case_bit);
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(folded, open_brace), _mm_cmpeq_epi8(folded, close_brace)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, comma)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < text.size() && BYTE_CLASSES[static_cast<unsigned char>(text[i])] == PLAIN) ++i;
  return i;
}

// An open array or object while scanning.
struct OpenContainer {
  bool is_array;
  std::size_t open;            // offset of its bracket
  std::size_t ordinal;         // '[' seen before it (arrays only)
  std::size_t cuts_begin;      // where its cuts start in the shared cut list
  std::size_t last_cut;        // offset of its bracket or of its latest cut
};

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t chunk_bytes)
      : text_(text), chunk_bytes_(chunk_bytes == 0 ? 1 : chunk_bytes) {}

  std::optional<JsonSplit> run() {
    std::size_t i = 0;
    while (i < text_.size() && is_json_whitespace(text_[i])) ++i;
    if (i == text_.size() || (text_[i] != '[' && text_[i] != '{')) return std::nullopt;
    for (; (i = next_structural(text_, i)) < text_.size(); ++i) {
      switch (BYTE_CLASSES[static_cast<unsigned char>(text_[i])]) {
        case PLAIN:
          break;
        case QUOTE:
          if (!skip_string(i)) return std::nullopt;
          break;
        case OPEN_ARRAY:
          stack_.push_back({true, i, arrays_seen_++, cuts_.size(), i});
          break;
        case OPEN_OBJECT:
          stack_.push_back({false, i, 0, cuts_.size(), i});
          break;
        case CLOSE_ARRAY:
          if (stack_.empty() || !stack_.back().is_array) return std::nullopt;
          close_array(i);
          if (stack_.empty()) return finish(i + 1);
          break;
        case CLOSE_OBJECT:
          if (stack_.empty() || stack_.back().is_array) return std::nullopt;
          stack_.pop_back();
          if (stack_.empty()) return finish(i + 1);
          break;
        case COMMA:
          cut_at(i);
          break;
      }
    }
    return std::nullopt;  // the first value never closes
  }

 private:
  // Moves i from a string's opening quote to its closing one.
  bool skip_string(std::size_t& i) {
    for (++i; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return true;
      }
    }
    return false;
  }

  void cut_at(std::size_t i) {
    OpenContainer& inner = stack_.back();
    if (!inner.is_array || i - inner.last_cut < chunk_bytes_) return;
    cuts_.push_back(i);
    inner.last_cut = i;
  }

  void close_array(std::size_t i) {
    const OpenContainer array = stack_.back();
    stack_.pop_back();
    const std::size_t own_cuts = cuts_.size() - array.cuts_begin;
    if (own_cuts == 0) return;
    // Split arrays found inside this one are at the end of the list: keep whichever side
    // gives more pieces.
    std::size_t nested_first = split_.size();
    std::size_t nested_pieces = 0;
    while (nested_first > 0 && split_[nested_first - 1].array.open > array.open) {
      --nested_first;
      nested_pieces += split_[nested_first].array.cuts.size() + 1;
    }
    if (own_cuts + 1 >= nested_pieces) {
      split_.resize(nested_first);
      Found found;
      found.array.ordinal = array.ordinal;
      found.array.open = array.open;
      found.array.close = i;
      found.array.cuts.assign(cuts_.begin() + static_cast<std::ptrdiff_t>(array.cuts_begin), cuts_.end());
      found.nested_arrays = arrays_seen_ - array.ordinal - 1;
      split_.push_back(std::move(found));
    }
    cuts_.resize(array.cuts_begin);
  }

  std::optional<JsonSplit> finish(std::size_t value_end) {
    if (split_.empty()) return std::nullopt;
    JsonSplit result;
    result.value_end = value_end;
    // The arrays inside a split array disappear from the text that is left.
    std::size_t removed = 0;
    for (Found& found : split_) {
      found.array.ordinal -= removed;
      removed += found.nested_arrays;
      result.arrays.push_back(std::move(found.array));
    }
    return result;
  }

  struct Found {
    SplitArray array;
    std::size_t nested_arrays = 0;  // '[' between its brackets
  };

  std::string_view text_;
  std::size_t chunk_bytes_;
  std::size_t arrays_seen_ = 0;
  std::vector<OpenContainer> stack_;
  std::vector<std::size_t> cuts_;  // cuts of the open arrays, innermost last
  std::vector<Found> split_;
};

}  // namespace

std::optional<JsonSplit> split_large_arrays(std::string_view text, std::size_t chunk_bytes) {
  return Scanner(text, chunk_bytes).run();
}

}  // namespace quelto
