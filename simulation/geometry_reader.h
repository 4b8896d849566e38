#pragma once

#include "geometry/geometry.h"
#include "geometry/transform.h"
#include "simulation/read_rules.h"

namespace quelto {

struct GeometryContext {
  double length_scale = 1.0;  // every length read is multiplied by it
  int depth = 0;              // geometry objects enclosing this one
};

// Deeper geometry trees are refused: the reader and every query on the shapes recurse once
// per level, on threads whose stacks are not ours to size.
inline constexpr int MAX_GEOMETRY_DEPTH = 256;

// printf format of the line written for an unsupported geometry object: its "type" string, or
// "<missing>" when it has none.
inline constexpr const char* UNSUPPORTED_GEOMETRY_MESSAGE =
    "Error: unsupported or malformed geometry type '%s'.\n";

// Builds the shape of one geometry object placed in the world through `parent`; *out is null
// when the object, or one inside it, is unsupported (its line is written to standard error).
// A malformed object (a wrong JSON kind, a missing key, a short array, a singular "transform",
// a triangle that is not three vertices of three numbers, a tree nested deeper than
// MAX_GEOMETRY_DEPTH) throws SpecError naming the key path.
void read_geometry(GeometryPtr* out, const GeometryContext& ctx, const JsonRef& entry,
                   const TransformPair& parent);

}  // namespace quelto
