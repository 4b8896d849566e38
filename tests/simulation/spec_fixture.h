#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "simulation/simulation.h"

namespace quelto::testing_spec {

// The smallest document the reader loads: every required key, no media, no structures.
inline json minimal_spec() {
  return json::parse(R"({
    "version": "2.9.0",
    "run_time": 1e-12,
    "shutoff": 1e-5,
    "courant": 0.99,
    "courant_scaling": 0.5,
    "symmetry": [0, 1, -1],
    "subpixel_method": {
      "dielectric": {"type": "PolarizedAveraging"},
      "metal": {"type": "Staircasing"},
      "pec": {"type": "PECConformal", "edge_singularity_correction": false},
      "lossy_metal": {"type": "SurfaceImpedance", "edge_singularity_correction": false},
      "pmc": {"type": "Staircasing"}
    },
    "time_step": 1e-17,
    "total_time_steps": 1000,
    "fixed_angle_axis": 0,
    "fixed_angle_dir": [0, 0, 1],
    "fixed_angle_center": [0, 0, 0],
    "periodic_boundary": [false, false, false],
    "simulation_bounds": [[-1.0, -2.0, -3.0], [1.0, 2.0, 3.0]]
  })");
}

// A fresh file under the test temporary directory holding `text`. Test processes may run in
// parallel, so the name carries the process id and the test's own name.
inline std::string write_spec_file(const std::string& text) {
  static int serial = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& ch : name) {
    if (ch == '/') ch = '_';
  }
  const std::string path = ::testing::TempDir() + "spec_" + std::to_string(getpid()) + "_" + name + "_" +
                           std::to_string(serial++) + ".json";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct LoadResult {
  int status;
  std::string stderr_text;
};

inline LoadResult load_spec_path(Simulation& sim, const std::string& path) {
  ::testing::internal::CaptureStderr();
  const int status = read_simulation_spec(sim, path.c_str(), nullptr);
  return {status, ::testing::internal::GetCapturedStderr()};
}

inline LoadResult load_spec_text(Simulation& sim, const std::string& text) {
  return load_spec_path(sim, write_spec_file(text));
}

inline LoadResult load_spec(Simulation& sim, const json& doc) { return load_spec_text(sim, doc.dump()); }

// Loads a document that must be accepted.
inline void load_ok(Simulation& sim, const json& doc) {
  const LoadResult r = load_spec(sim, doc);
  ASSERT_EQ(r.status, 0) << r.stderr_text;
  ASSERT_EQ(r.stderr_text, "");
}

// Death tests: runs the reader on `doc`; the caller expects the process to end.
inline void load_for_death(const json& doc) {
  Simulation sim;
  read_simulation_spec(sim, write_spec_file(doc.dump()).c_str(), nullptr);
}

inline constexpr const char* READ_ERROR = "Error reading simulation specification: ";

// Each case changes the minimal document; the load must fail with exactly this line.
struct RefusalCase {
  std::function<void(json&)> change;
  std::string detail;
};

inline void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    json doc = minimal_spec();
    c.change(doc);
    Simulation sim;
    const LoadResult r = load_spec(sim, doc);
    EXPECT_EQ(r.status, -1) << c.detail;
    EXPECT_EQ(r.stderr_text, std::string(READ_ERROR) + c.detail + "\n");
  }
}

}  // namespace quelto::testing_spec
