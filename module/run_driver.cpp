#include "module/run_driver.h"

#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/fatal.h"
#include "engine/compute_subdomain.h"
#include "engine/stencil_samplers.h"
#include "module/output_writer.h"
#include "spec/h5_readers.h"
#include "spec/simulation.h"

namespace quelto {

namespace {

constexpr std::size_t SUBDOMAIN_NAME_BUFFER = 1024;  // names up to 1023 bytes

Subdomain read_subdomain(hid_t subdomains_group, const char* name) {
  const hid_t member = H5Gopen2(subdomains_group, name, H5P_DEFAULT);
  if (member < 0) fatal_internal_error();
  const hid_t dataset = H5Dopen2(member, "span_inds", H5P_DEFAULT);
  if (dataset < 0) fatal_internal_error();
  const hid_t type = H5Dget_type(dataset);
  const bool integer = H5Tget_class(type) == H5T_INTEGER;
  H5Tclose(type);
  if (!integer) fatal_internal_error();
  const hid_t space = H5Dget_space(dataset);
  const hssize_t count = H5Sget_simple_extent_npoints(space);
  H5Sclose(space);
  // Fewer than six values leave the span undefined.
  if (count < 6) fatal_internal_error();
  std::vector<int> values(static_cast<std::size_t>(count), 0);
  H5Dread(dataset, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(dataset);
  Subdomain s;
  s.name = name;
  for (int i = 0; i < 6; ++i) s.span_inds[i] = values[static_cast<std::size_t>(i)];
  H5Gclose(member);
  return s;
}

// Opening the member and asking its identifier's type works unchanged on HDF5 1.10 to 1.14,
// where H5Oget_info_by_name changed its signature and info record.
bool member_is_group(hid_t group, const char* name) {
  const hid_t object = H5Oopen(group, name, H5P_DEFAULT);
  if (object < 0) fatal_internal_error();
  const bool is_group = H5Iget_type(object) == H5I_GROUP;
  H5Oclose(object);
  return is_group;
}

// A group of an input file opened read-only; a missing file or group is inconsistent input.
struct InputGroup {
  hid_t file;
  hid_t group;

  InputGroup(const char* path, const char* name) {
    file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) fatal_internal_error();
    group = H5Gopen2(file, name, H5P_DEFAULT);
    if (group < 0) fatal_internal_error();
  }
  ~InputGroup() {
    H5Gclose(group);
    H5Fclose(file);
  }
  InputGroup(const InputGroup&) = delete;
  InputGroup& operator=(const InputGroup&) = delete;
};

std::vector<Subdomain> read_subdomains(const char* hdf5_path) {
  const InputGroup input(hdf5_path, "/subdomains");
  const hid_t group = input.group;
  H5G_info_t info;
  H5Gget_info(group, &info);
  std::vector<Subdomain> subdomains;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    char name[SUBDOMAIN_NAME_BUFFER] = {};
    H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof(name), H5P_DEFAULT);
    if (!member_is_group(group, name)) continue;
    subdomains.push_back(read_subdomain(group, name));
  }
  return subdomains;
}

FrequencyList read_frequencies(const char* frequency_path) {
  const InputGroup input(frequency_path, "frequency");
  FrequencyList freqs;
  read_float_dataset(input.group, "freqs", &freqs);
  return freqs;
}

Grid read_grid(const char* hdf5_path) {
  std::vector<float> axes[3];
  {
    const InputGroup input(hdf5_path, "grid");
    read_float_dataset(input.group, "x", &axes[0]);
    read_float_dataset(input.group, "y", &axes[1]);
    read_float_dataset(input.group, "z", &axes[2]);
  }
  // Each axis needs at least one cell, and cells of positive width.
  for (const auto& b : axes) {
    if (b.size() < 2) fatal_internal_error();
    for (std::size_t i = 1; i < b.size(); ++i) {
      if (!(b[i - 1] < b[i])) fatal_internal_error();
    }
  }
  return make_grid(std::move(axes[0]), std::move(axes[1]), std::move(axes[2]));
}

// The engine needs 0 <= lo <= hi <= num_cells on every axis.
void check_spans(const std::vector<Subdomain>& subdomains, const Grid& grid) {
  for (const Subdomain& s : subdomains) {
    for (int a = 0; a < 3; ++a) {
      const int64_t lo = s.span_inds[2 * a], hi = s.span_inds[2 * a + 1];
      if (lo < 0 || lo > hi || hi > grid.num_cells[a]) fatal_internal_error();
    }
  }
}

}  // namespace

int gencoeffs_main(GencoeffsArgv argv) {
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
  check_spans(subdomains, grid);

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

  const hid_t out = H5Fcreate(argv[4], H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  for (std::size_t index = 0; index < subdomains.size(); ++index) {
    const Subdomain& s = subdomains[index];
    int64_t span[6];
    for (int i = 0; i < 6; ++i) span[i] = s.span_inds[i];
    std::vector<FrequencyBlock> blocks;
    compute_subdomain(params, &thread_count, grid, simulation, span, s.freqs, blocks);
    const hid_t group = H5Gcreate2(out, s.name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    write_tensor_dataset(group, subdomains, "eps", blocks, index);
    write_tensor_dataset(group, subdomains, "mu", blocks, index);
    H5Gclose(group);
  }
  H5Fclose(out);
  return 0;
}

}  // namespace quelto
