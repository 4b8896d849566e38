#include "module/run_driver.h"

#include <hdf5.h>

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/load_threads.h"
#include "common/thread_blocks.h"
#include "engine/compute_subdomain.h"
#include "engine/run_stop.h"
#include "engine/stencil_samplers.h"
#include "engine/subdomain_memory.h"
#include "module/staged_output.h"
#include "module/stop_signals.h"
#include "module/tensor_plane_writer.h"
#include "simulation/h5_readers.h"
#include "simulation/simulation.h"

namespace quelto {

namespace {

constexpr std::size_t SUBDOMAIN_NAME_BUFFER = 1024;  // names up to 1023 bytes

// An input the run cannot go on with: one line saying what is wrong with which input, so the
// user can mend the file. Thrown, and caught by a function-try-block around each reader, so that
// every HDF5 object the reader holds is closed before the process ends: the library would
// otherwise print its own report at exit, after ours.
struct InputRefused {
  std::string line;
};

[[noreturn]] void refuse_input(std::string line) { throw InputRefused{std::move(line)}; }

// The line, then the internal error, as the last things on standard error. The library's
// reports stay off to the end of the process: a file it failed to open can stay half-open inside
// it, beyond any identifier of ours, and it then reports a failed shutdown at exit.
[[noreturn]] void end_run(const InputRefused& refused) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  std::fprintf(stderr, "%s\n", refused.line.c_str());
  std::fflush(stderr);
  fatal_internal_error();
}

std::string float_text(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

std::string dataset_text(const char* path, const std::string& dataset) {
  return "Dataset \"" + dataset + "\" of \"" + path + "\"";
}

// Sizes `values` for a whole-dataset read of `count` values; a dataset too large for memory is
// refused rather than left to end the run some other way.
template <typename T>
void size_for_read(std::vector<T>& values, hssize_t count, const std::string& where) {
  try {
    values.assign(static_cast<std::size_t>(count), T{});
  } catch (const std::bad_alloc&) {
    refuse_input(where + " holds " + std::to_string(count) + " values, too many to read.");
  } catch (const std::length_error&) {
    refuse_input(where + " holds " + std::to_string(count) + " values, too many to read.");
  }
}

Subdomain read_subdomain(hid_t subdomains_group, const char* path, const char* name) {
  const std::string where = dataset_text(path, std::string("/subdomains/") + name + "/span_inds");
  const H5Id member(H5Gopen2(subdomains_group, name, H5P_DEFAULT), H5Gclose);
  if (!member.valid()) {
    refuse_input("Group \"/subdomains/" + std::string(name) + "\" of \"" + path + "\" cannot be opened.");
  }
  const H5Id dataset(H5Dopen2(member.get(), "span_inds", H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) refuse_input(where + " is missing.");
  const H5Id type(H5Dget_type(dataset.get()), H5Tclose);
  if (H5Tget_class(type.get()) != H5T_INTEGER) refuse_input(where + " is not of an integer type.");
  const H5Id space(H5Dget_space(dataset.get()), H5Sclose);
  const hssize_t count = H5Sget_simple_extent_npoints(space.get());
  // Fewer than six values leave the span undefined.
  if (count < 6) refuse_input(where + " holds " + std::to_string(count) + " values, expected six.");
  // Read whole: the first six values in storage order, whatever the dataset's shape.
  std::vector<int> values;
  size_for_read(values, count, where);
  if (H5Dread(dataset.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
    refuse_input(where + " cannot be read.");
  }
  Subdomain s;
  s.name = name;
  for (int i = 0; i < 6; ++i) s.span_inds[i] = values[static_cast<std::size_t>(i)];
  return s;
}

// A group of an input file opened read-only; a missing file or group is inconsistent input.
struct InputGroup {
  H5Id file;
  H5Id group;

  InputGroup(const char* path, const char* name)
      : file(open(path)), group(H5Gopen2(file.get(), name, H5P_DEFAULT), H5Gclose) {
    if (!group.valid()) refuse_input("Group \"" + std::string(name) + "\" of \"" + path + "\" is missing.");
  }

  static H5Id open(const char* path) {
    InputFileState state;
    H5Id file = open_input_file(path, &state);
    if (state == InputFileState::NotRegular) {
      refuse_input("Input file \"" + std::string(path) + "\" is not a regular file.");
    }
    if (!file.valid()) refuse_input("Input file \"" + std::string(path) + "\" cannot be opened.");
    return file;
  }
};

std::vector<Subdomain> read_subdomains(const char* hdf5_path) try {
  const QuietHdf5Errors quiet;
  const InputGroup input(hdf5_path, "/subdomains");
  const hid_t group = input.group.get();
  H5G_info_t info;
  const std::string unreadable = "Group \"/subdomains\" of \"" + std::string(hdf5_path) + "\" cannot be read.";
  if (H5Gget_info(group, &info) < 0) refuse_input(unreadable);
  std::vector<Subdomain> subdomains;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    char name[SUBDOMAIN_NAME_BUFFER] = {};
    if (H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof(name), H5P_DEFAULT) < 0) {
      refuse_input(unreadable);
    }
    const H5I_type_t type = object_type(group, name);
    // A link to nothing has no object type to skip it by.
    if (type == H5I_BADID) {
      refuse_input("Member \"/subdomains/" + std::string(name) + "\" of \"" + hdf5_path + "\" cannot be opened.");
    }
    if (type != H5I_GROUP) continue;
    subdomains.push_back(read_subdomain(group, hdf5_path, name));
  }
  return subdomains;
} catch (const InputRefused& refused) {
  end_run(refused);
}

// Reads a one-dimensional numeric dataset whole as float32; a dataset of another class or
// shape, or one that cannot be read, is refused.
void read_float_values(hid_t group, const char* name, const std::string& where, std::vector<float>* out) {
  const H5Id dataset(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
  if (!dataset.valid()) refuse_input(where + " cannot be opened.");
  const H5Id type(H5Dget_type(dataset.get()), H5Tclose);
  const H5T_class_t type_class = H5Tget_class(type.get());
  if (type_class != H5T_INTEGER && type_class != H5T_FLOAT) refuse_input(where + " is not numeric.");
  const H5Id space(H5Dget_space(dataset.get()), H5Sclose);
  const int rank = H5Sget_simple_extent_ndims(space.get());
  const hssize_t count = H5Sget_simple_extent_npoints(space.get());
  if (rank > 1) refuse_input(where + " has " + std::to_string(rank) + " dimensions, expected one.");
  if (count < 0) refuse_input(where + " has no readable extent.");
  size_for_read(*out, count, where);
  if (count > 0 && H5Dread(dataset.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) < 0) {
    refuse_input(where + " cannot be read.");
  }
}

// The kind of the object behind a link that exists: a link to nothing, or one the library
// cannot follow, is refused rather than read as absent.
void expect_dataset_link(hid_t group, const char* name, const std::string& where) {
  const H5I_type_t type = object_type(group, name);
  if (type == H5I_BADID) refuse_input(where + " is a link to nothing that can be opened.");
  if (type != H5I_DATASET) refuse_input(where + " is not a dataset.");
}

FrequencyList read_frequencies(const char* frequency_path) try {
  const QuietHdf5Errors quiet;
  const InputGroup input(frequency_path, "frequency");
  FrequencyList freqs;
  const std::string where = dataset_text(frequency_path, "/frequency/freqs");
  const htri_t exists = H5Lexists(input.group.get(), "freqs", H5P_DEFAULT);
  if (exists < 0) refuse_input(where + " cannot be read.");
  if (exists == 0) {
    // No dataset is an empty list and the run goes on; the library reports the failed open.
    quiet.reported([&] { return read_float_dataset(input.group.get(), "freqs", &freqs); });
    return freqs;
  }
  expect_dataset_link(input.group.get(), "freqs", where);
  read_float_values(input.group.get(), "freqs", where, &freqs);
  // A frequency of 0 Hz, below zero or not finite has no medium response (0/0 in the
  // conductivity term).
  for (std::size_t i = 0; i < freqs.size(); ++i) {
    if (!(std::isfinite(freqs[i]) && freqs[i] > 0.0f)) {
      refuse_input(where + " holds " + float_text(freqs[i]) + " at index " + std::to_string(i) +
                   ", expected a finite frequency above zero.");
    }
  }
  return freqs;
} catch (const InputRefused& refused) {
  end_run(refused);
}

Grid read_grid(const char* hdf5_path) try {
  std::vector<float> axes[3];
  const char* const names[3] = {"x", "y", "z"};
  {
    const QuietHdf5Errors quiet;
    const InputGroup input(hdf5_path, "grid");
    for (int a = 0; a < 3; ++a) {
      const std::string where = dataset_text(hdf5_path, std::string("/grid/") + names[a]);
      const htri_t exists = H5Lexists(input.group.get(), names[a], H5P_DEFAULT);
      if (exists < 0) refuse_input(where + " cannot be read.");
      if (exists == 0) refuse_input(where + " is missing.");
      expect_dataset_link(input.group.get(), names[a], where);
      read_float_values(input.group.get(), names[a], where, &axes[a]);
    }
  }
  // Each axis needs at least one cell, and cells of positive, finite width.
  for (int a = 0; a < 3; ++a) {
    const std::vector<float>& b = axes[a];
    const std::string where = dataset_text(hdf5_path, std::string("/grid/") + names[a]);
    if (b.size() < 2) {
      refuse_input(where + " holds " + std::to_string(b.size()) + " boundaries, expected at least two.");
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (!std::isfinite(b[i]) || (i > 0 && !(b[i - 1] < b[i]))) {
        refuse_input(where + " holds " + float_text(b[i]) + " at index " + std::to_string(i) +
                     ", expected finite boundaries in increasing order.");
      }
    }
  }
  return make_grid(std::move(axes[0]), std::move(axes[1]), std::move(axes[2]));
} catch (const InputRefused& refused) {
  end_run(refused);
}

// Whether n0 n1 n2 items of `item_bytes` each, and the n0 n1 n2 points of the doubled grid of
// boundaries and centres, can be counted in bytes at all; sizes past that would wrap.
bool addressable(const int64_t n[3], uint64_t item_bytes) {
  uint64_t items = 1, points = 1;
  bool overflow = false;
  for (int a = 0; a < 3; ++a) {
    overflow |= __builtin_mul_overflow(items, static_cast<uint64_t>(n[a]), &items);
    overflow |= __builtin_mul_overflow(points, 2 * static_cast<uint64_t>(n[a]) + 1, &points);
  }
  overflow |= __builtin_mul_overflow(items, item_bytes, &items);
  overflow |= __builtin_mul_overflow(points, uint64_t{sizeof(uint32_t)}, &points);
  constexpr uint64_t LIMIT = PTRDIFF_MAX;
  return !overflow && items <= LIMIT && points <= LIMIT;
}

// The engine needs 0 <= lo <= hi <= num_cells on every axis, and sizes it can count.
void check_spans(const std::vector<Subdomain>& subdomains, const Grid& grid, const char* hdf5_path) try {
  for (const Subdomain& s : subdomains) {
    const std::string where = dataset_text(hdf5_path, "/subdomains/" + s.name + "/span_inds");
    int64_t n[3];
    for (int a = 0; a < 3; ++a) {
      const int64_t lo = s.span_inds[2 * a], hi = s.span_inds[2 * a + 1];
      if (lo < 0 || lo > hi || hi > grid.num_cells[a]) {
        refuse_input(where + " holds the range " + std::to_string(lo) + " to " + std::to_string(hi) + " on axis " +
                     "xyz"[a] + ", expected 0 <= first <= last <= " + std::to_string(grid.num_cells[a]) + ".");
      }
      n[a] = hi - lo;
    }
    const uint64_t frequencies = std::max<uint64_t>(s.freqs.size(), 1);
    uint64_t block_bytes;
    if (__builtin_mul_overflow(frequencies, uint64_t{sizeof(CellTensors)}, &block_bytes) ||
        !addressable(n, block_bytes)) {
      refuse_input(where + " spans " + std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " +
                   std::to_string(n[2]) + " cells at " + std::to_string(s.freqs.size()) +
                   (s.freqs.size() == 1 ? " frequency" : " frequencies") + ", more than can be addressed.");
    }
  }
} catch (const InputRefused& refused) {
  end_run(refused);
}

void span_of(const Subdomain& s, int64_t span[6]) {
  for (int i = 0; i < 6; ++i) span[i] = s.span_inds[i];
}

// What a subdomain's run holds at once: its structure index map, the ring of tensor planes on
// their way to the file and, with conformal metal, the conformal grids. The tensors themselves
// are streamed to the file and never held whole.
struct RunMemory {
  double bytes = 0.0;
  const char* arrays = "";
};

RunMemory run_memory(const Subdomain& s, bool conformal) {
  int64_t span[6];
  span_of(s, span);
  RunMemory memory;
  memory.bytes = structure_index_map_bytes(span) + double(held_planes(s)) * tensor_plane_bytes(span, s.freqs.size());
  memory.arrays = "structure index map and tensor planes";
  if (conformal) {
    memory.bytes += conformal_grid_bytes(span);
    memory.arrays = "structure index map, tensor planes and conformal grids";
  }
  return memory;
}

// Memory and swap, beyond which a subdomain cannot be held at all.
double memory_limit_bytes() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return static_cast<double>(PTRDIFF_MAX);
  const double system =
      (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) * static_cast<double>(info.mem_unit);
  return std::min(system, static_cast<double>(PTRDIFF_MAX));
}

void report_allocation_failure(const Subdomain& s, double bytes, const char* arrays) {
  std::fprintf(stderr, "Subdomain \"%s\" needs %.0f bytes for its %s, which cannot be allocated.\n", s.name.c_str(),
               bytes, arrays);
  std::fflush(stderr);
}

void report_output_failure(const char* path, const std::string& what) {
  std::fprintf(stderr, "Output file \"%s\": %s; any earlier file there is kept.\n", path, what.c_str());
  std::fflush(stderr);
}

std::string with_error(const char* what, int error) {
  return error != 0 ? std::string(what) + " (" + std::strerror(error) + ")" : std::string(what);
}

// The least the output file can take: its datasets and a kilobyte of what the file records about
// them. Under a few kilobytes not even a discarded file can be closed.
constexpr double OUTPUT_METADATA_BYTES = 1024.0;
constexpr double SMALLEST_FILE_SIZE_LIMIT = 4096.0;

double output_bytes(const std::vector<Subdomain>& subdomains) {
  double bytes = OUTPUT_METADATA_BYTES;
  for (const Subdomain& s : subdomains) {
    int64_t span[6];
    span_of(s, span);
    bytes += double(span[1] - span[0]) * tensor_plane_bytes(span, s.freqs.size());
  }
  return std::max(bytes, SMALLEST_FILE_SIZE_LIMIT);
}

// A group of the output file, closed on every path.
class OutputGroup {
 public:
  OutputGroup(hid_t file, const char* name) : id_(H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)) {}
  ~OutputGroup() { close(); }
  OutputGroup(const OutputGroup&) = delete;
  OutputGroup& operator=(const OutputGroup&) = delete;
  hid_t id() const { return id_; }
  bool close() {
    if (id_ < 0) return true;
    const bool closed = H5Gclose(id_) >= 0;
    id_ = -1;
    return closed;
  }

 private:
  hid_t id_;
};

enum class SubdomainResult { Written, OutOfMemory, WriteFailed };

// Computes one subdomain while its planes are written to `group`. Throws RunStopped when the run
// is asked to stop.
SubdomainResult compute_and_write(const GencoeffsParams& params, int64_t* thread_count, const Grid& grid,
                                  Simulation& simulation, const Subdomain& s, OutputGroup& group, const char* path) {
  int64_t span[6];
  span_of(s, span);
  // The planes go to the file while later ones are computed; the writer is stopped before the
  // blocks it reads are freed.
  std::vector<FrequencyBlock> blocks;
  TensorPlaneWriter writer(group.id(), s, blocks);
  if (!writer.created()) {
    report_output_failure(path, "writing it failed");
    return SubdomainResult::WriteFailed;
  }
  try {
    compute_subdomain(params, thread_count, grid, simulation, span, s.freqs, blocks, &writer);
  } catch (const ArrayAllocationFailure& failure) {
    report_allocation_failure(s, failure.bytes, failure.array);
    return SubdomainResult::OutOfMemory;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Subdomain \"%s\": memory ran out while it was computed.\n", s.name.c_str());
    std::fflush(stderr);
    return SubdomainResult::OutOfMemory;
  }
  const bool written = writer.finish();
  if (!written && writer.unallocated_bytes() > 0.0) {
    report_allocation_failure(s, writer.unallocated_bytes(), "output write buffer");
    return SubdomainResult::OutOfMemory;
  }
  if (!group.close() || !written) {
    report_output_failure(path, with_error("writing it failed", writer.write_error()));
    return SubdomainResult::WriteFailed;
  }
  return SubdomainResult::Written;
}

}  // namespace

int gencoeffs_main(GencoeffsArgv argv) {
  // This thread's blocks of the C++ and OpenMP runtimes and of this module, taken before any
  // memory is spent.
  reserve_thread_local_blocks();
  (void)load_thread_count();
  // Destroyed last: a signal of the run is raised again only once everything staged is gone.
  const StopSignals stop_signals;
  // The output path is judged before any work.
  StagedOutputFile output(argv[4]);
  if (!output.accepted()) {
    report_output_failure(argv[4], output.failure());
    return 1;
  }

  Simulation simulation;
  if (read_simulation_spec(simulation, argv[1], argv[2]) != 0) {
    std::fputs("Error loading simulation specification JSON file.\n", stderr);
    std::fflush(stderr);
    return 1;
  }

  std::vector<Subdomain> subdomains = read_subdomains(argv[2]);
  const FrequencyList freqs = read_frequencies(argv[3]);
  for (Subdomain& s : subdomains) s.freqs = freqs;
  const Grid grid = read_grid(argv[2]);
  check_spans(subdomains, grid, argv[2]);

  // The edge-singularity pass measures its dielectrics at the centre of the frequency list.
  const bool edge_pass = simulation.has_conformal_metal && (simulation.pec_edge_singularity_correction ||
                                                            simulation.lossy_metal_edge_singularity_correction);
  if (edge_pass && freqs.empty() && !subdomains.empty()) fatal_internal_error();

  const int scheme = std::atoi(argv[5]);
  if (static_cast<unsigned>(scheme) > 2u) fatal_internal_error();
  // Created in this order and destroyed in reverse; every point set starts from the same seed.
  const auto volume_sampler = std::make_unique<VolumeStencilSampler>();
  const auto quad_sampler = std::make_unique<QuadStencilSampler>();
  const auto edge_sampler = std::make_unique<EdgeStencilSampler>();
  const auto face_sampler = std::make_unique<FaceStencilSampler>();
  GencoeffsParams params;
  params.subpixel_scheme = scheme;
  params.volume_sampler = volume_sampler.get();
  params.quad_sampler = quad_sampler.get();
  params.edge_sampler = edge_sampler.get();
  params.face_sampler = face_sampler.get();
  int64_t thread_count = 1;

  // Refused before any output exists.
  const double limit = memory_limit_bytes();
  for (const Subdomain& s : subdomains) {
    const RunMemory memory = run_memory(s, simulation.has_conformal_metal);
    if (memory.bytes > limit) {
      report_allocation_failure(s, memory.bytes, memory.arrays);
      return 1;
    }
  }
  struct rlimit file_size;
  const double needed = output_bytes(subdomains);
  if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
      needed > static_cast<double>(file_size.rlim_cur)) {
    char line[160];
    std::snprintf(line, sizeof(line), "it needs at least %.0f bytes, more than the file-size limit of %.0f bytes",
                  needed, static_cast<double>(file_size.rlim_cur));
    report_output_failure(argv[4], line);
    return 1;
  }

  // From here on the failures are ours to report, each in one line.
  const QuietHdf5Errors quiet;
  if (run_stop_requested()) return 1;
  if (!output.create()) {
    report_output_failure(argv[4], output.failure());
    return 1;
  }
  try {
    for (const Subdomain& s : subdomains) {
      OutputGroup group(output.file(), s.name.c_str());
      if (group.id() < 0) {
        report_output_failure(argv[4], "writing it failed");
        return 1;
      }
      if (compute_and_write(params, &thread_count, grid, simulation, s, group, argv[4]) != SubdomainResult::Written) {
        return 1;
      }
    }
  } catch (const RunStopped&) {
    return 1;
  }
  // A stop asked for after the last plane still keeps the earlier file.
  if (run_stop_requested()) return 1;
  if (!output.commit()) {
    report_output_failure(argv[4], output.failure());
    return 1;
  }
  return 0;
}

}  // namespace quelto
