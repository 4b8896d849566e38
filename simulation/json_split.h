#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace quelto {

// One large array of a JSON text, cut between some of its elements so that its element list
// can be parsed piece by piece. Only byte offsets: no value is interpreted.
struct SplitArray {
  // Its place among the '[' of the text that is left once every split array's elements are
  // cut out (counted from 0): the same count a parser of that text gives its start of array.
  std::size_t ordinal = 0;
  std::size_t open = 0;   // offset of its '['
  std::size_t close = 0;  // offset of its ']'
  // Offsets of element separators (',' of this array itself) where it is cut, ascending.
  std::vector<std::size_t> cuts;
};

struct JsonSplit {
  std::size_t value_end = 0;       // one past the last byte of the text's first value
  std::vector<SplitArray> arrays;  // in text order; none lies inside another
};

// Scans the first value of `text` for arrays whose elements span more than `chunk_bytes`,
// skipping strings with their escapes and matching brackets and braces, and cuts each at the
// first separator after every further `chunk_bytes` bytes. Where split arrays nest, the one
// cut into more pieces is kept. No split when the first value is not an object or an array,
// when its structure does not close or mismatches, or when no array is large enough: those
// texts are left whole to the parser.
std::optional<JsonSplit> split_large_arrays(std::string_view text, std::size_t chunk_bytes);

}  // namespace quelto
