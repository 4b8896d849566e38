/*
 * Reports a geometry entry's type on standard error and then checks the keys that describe a 2D
 * material. Bad input ends in one of two ways: a SpecError the caller can catch, or
 * fatal_internal_error.
 */
#include "spec/geometry_reader.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/constants.h"
#include "common/fatal.h"

namespace quelto {

namespace {

void write_unsupported(const JsonRef& entry) {
  // A missing or null type prints as "<missing>"; a type of another kind than string throws before
  // anything is printed.
  const std::string type = json_string_or(entry.value(), "type", "<missing>");
  std::fprintf(stderr, "%s%s'.\n", UNSUPPORTED_GEOMETRY_MESSAGE_START, type.c_str());
  std::fflush(stderr);
}

// An absent axis, "z" and any unknown string all give 2.
int axis_code(const JsonRef& entry) {
  if (!entry.has("axis")) return 2;
  const std::string axis = entry["axis"].as_string();
  if (axis == "x") return 0;
  if (axis == "y") return 1;
  return 2;
}

// The parent's image of axis a has no component along the two other axes.
bool parent_keeps_axis(const TransformPair& parent, int a) {
  // For a = 2 this gives b = 0 and c = 1, the two off-axis entries that must be near zero.
  const int b = (a + 1) % 3;
  const int c = (a + 2) % 3;
  return std::fabs(at(parent.to_world, b, a)) < GEOMETRY_EPSILON &&
         std::fabs(at(parent.to_world, c, a)) < GEOMETRY_EPSILON;
}

bool is_2d_material_entry(const JsonRef& entry) {
  const json& flag = entry["2dmaterial"].value();
  // Both 1 and 1.0 count, but the boolean true does not, since it is not a JSON number.
  return flag.is_number() && flag == 1;
}

}  // namespace

void read_geometry(GeometryPtr* out, const GeometryContext& /*ctx*/, const JsonRef& entry,
                   const TransformPair& parent) {
  int axis = axis_code(entry);
  GeometryPtr node;
  write_unsupported(entry);

  // 2D-material checks run for every node, rejected ones included.
  const bool is_2d = is_2d_material_entry(entry);
  if (is_2d) {
    if (!entry.has("normal_axis")) fatal_internal_error();
    axis = entry["normal_axis"].as_int();
    // The range must be settled before parent_keeps_axis uses the axis as a matrix index.
    if (axis < 0 || axis > 2) throw SpecError("\"" + entry["normal_axis"].path() + "\": expected 0, 1 or 2");
    if (!parent_keeps_axis(parent, axis)) fatal_internal_error();
  }
  if (node) {
    if (is_2d) {
      node->normal_axis = axis;
      node->is_2d_material = true;
    } else if (entry.has("axis")) {
      node->normal_axis = axis;
    }
  }
  *out = node;
}

}  // namespace quelto
