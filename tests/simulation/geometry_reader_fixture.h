#pragma once

#include <string>

#include "simulation/geometry_reader.h"

namespace quelto {

// One geometry entry read as the first structure's, under `parent`.
inline GeometryPtr read(const json& entry, const TransformPair& parent = TransformPair{},
                        double length_scale = 1.0) {
  GeometryPtr out;
  read_geometry(&out, GeometryContext{length_scale}, JsonRef(entry, "struct_list[0]"), parent);
  return out;
}

// The refusal the reader throws for `entry`, or "" when it reads.
inline std::string spec_error_of(const json& entry) {
  try {
    read(entry);
  } catch (const SpecError& e) {
    return e.what();
  }
  return "";
}

}  // namespace quelto
