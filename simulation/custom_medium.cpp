#include "simulation/custom_medium.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "common/fatal.h"
#include "simulation/h5_readers.h"
#include "simulation/read_rules.h"

namespace quelto {

namespace {

// Modulation and nonlinear values at or below this magnitude count as absent.
constexpr double VALUE_EPSILON = 1.1920928955078125e-07;  // 2^-23

// Offset of v inside [start, start + n) after clamping the sides asked for; the unsigned
// difference also catches v below start without overflow.
inline uint32_t window_offset(int v, int32_t start, int32_t n, bool clamp_low, bool clamp_high) {
  // With start 10 and n 4, v = 8 clamped low gives offset 0, and v = 15 clamped high gives 13 - 10
  // = 3. Unclamped, v = 8 wraps to 4294967294, which the single comparison below rejects along
  // with values past the end.
  if (clamp_low && v < start) v = start;
  if (clamp_high && v > start + (n - 1)) v = start + (n - 1);
  const uint32_t offset = static_cast<uint32_t>(v) - static_cast<uint32_t>(start);
  if (offset >= static_cast<uint32_t>(n)) fatal_internal_error();
  return offset;
}

// H5Lexists returns a negative value on failure, so a failed lookup counts as absent. For a path
// of several parts the groups on the way must exist already.
bool link_exists(hid_t loc, const char* name) { return H5Lexists(loc, name, H5P_DEFAULT) > 0; }

std::string values(std::size_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

// Whole numbers in full, so that a bound just past a limit reads as itself.
std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), v == std::floor(v) && std::fabs(v) < 1e17 ? "%.0f" : "%g", v);
  return text;
}

// Reads the datasets of one group of the file; every refusal names the dataset's path.
class GroupReader {
 public:
  GroupReader(hid_t group, std::string path) : group_(group), path_(std::move(path)) {}

  // Produces, for example, "custom_medium/custom_0003/sigma": expected 24 values (3 per cell of 8
  // cells), found 12. Because it never returns, callers need no break or return after it.
  [[noreturn]] void refuse(const char* name, const std::string& expected, const std::string& found) const {
    throw SpecError("\"" + path_ + "/" + name + "\": expected " + expected + ", found " + found);
  }

  bool exists(const char* name) const { return link_exists(group_, name); }

  // A dataset that must be present and numeric.
  template <typename T>
  std::vector<T> read(const char* name, DatasetRead (*reader)(hid_t, const char*, std::vector<T>*)) const {
    std::vector<T> out;
    read_into(name, reader, out);
    return out;
  }

  // The same into `out`, whose storage is reused.
  template <typename T>
  void read_into(const char* name, DatasetRead (*reader)(hid_t, const char*, std::vector<T>*), std::vector<T>& out) const {
    // Checked ahead of the reader so that a missing dataset and an object of another kind each get
    // their own message.
    expect_dataset(name);
    out.clear();
    switch (reader(group_, name, &out)) {
      case DatasetRead::Ok:
        return;
      case DatasetRead::NotNumeric:
        refuse(name, "a numeric dataset", "a dataset of another type");
      // The link was found just above, so either result here is reported as a dataset that cannot
      // be read.
      case DatasetRead::Missing:
      case DatasetRead::Failed:
        break;
    }
    refuse(name, "a numeric dataset", "one that cannot be read");
  }

  void expect_dataset(const char* name) const {
    if (!exists(name)) refuse(name, "a numeric dataset", "nothing");
    if (object_type(group_, name) != H5I_DATASET) refuse(name, "a numeric dataset", "another kind of object");
  }

  std::vector<float> floats(const char* name) const { return read<float>(name, read_float_dataset); }

  // A dataset the group may leave out: absent, it reads as no values.
  std::vector<float> optional_floats(const char* name) const {
    return exists(name) ? floats(name) : std::vector<float>{};
  }

  // Values that reach the tensors: a NaN or infinity would be written to the output as it is.
  void expect_finite(const char* name, const float* v, std::size_t n, std::size_t first_index = 0) const {
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(v[i])) {
        refuse(name, "finite values", number_text(v[i]) + " at index " + std::to_string(first_index + i));
      }
    }
  }

  // The first value of a dataset holding at least one.
  float first_float(const char* name) const {
    const std::vector<float> v = floats(name);
    if (v.empty()) refuse(name, "at least 1 value", "none");
    return v[0];
  }

  void expect_count(const char* name, std::size_t found, std::size_t expected, const std::string& why) const {
    if (found != expected) refuse(name, values(expected) + " (" + why + ")", std::to_string(found));
  }

  void expect_at_least(const char* name, std::size_t found, std::size_t expected, const std::string& why) const {
    if (found < expected) refuse(name, "at least " + values(expected) + " (" + why + ")", std::to_string(found));
  }

  void expect_at_most(const char* name, std::size_t found, std::size_t expected) const {
    if (found > expected) refuse(name, "at most " + values(expected), std::to_string(found));
  }

  hid_t group() const { return group_; }

 private:
  // Borrowed: the reader does not close it, so whoever opened the group must keep it open for as
  // long as the reader is used.
  hid_t group_;
  std::string path_;
};

// The window of "inds_range": half-open cell ranges with at least one cell on every axis, read
// as doubles so that a negative, fractional or NaN bound is seen rather than converted to an
// unsigned integer by the library.
void read_window(const GroupReader& g, const std::vector<double>& range, int32_t size[3], int32_t start[3]) {
  constexpr double INDEX_LIMIT = std::numeric_limits<int32_t>::max();
  auto is_index = [](double v) { return v >= 0.0 && v <= INDEX_LIMIT && v == std::floor(v); };
  bool ok = range.size() == 6;
  for (std::size_t a = 0; ok && a < 3; ++a) {
    ok = is_index(range[2 * a]) && is_index(range[2 * a + 1]) && range[2 * a] < range[2 * a + 1];
  }
  if (!ok) {
    std::string found = "[";
    for (std::size_t n = 0; n < range.size(); ++n) found += (n ? ", " : "") + number_text(range[n]);
    g.refuse("inds_range", "6 integers i0, i1, j0, j1, k0, k1 from 0 to 2^31 - 1 with i0 < i1, j0 < j1, k0 < k1",
             found + "]");
  }
  for (std::size_t a = 0; a < 3; ++a) {
    start[a] = static_cast<int32_t>(range[2 * a]);
    size[a] = static_cast<int32_t>(range[2 * a + 1] - range[2 * a]);
  }
  // Three values per cell must fit the medium's int value count. Each size is below 2^31, so the
  // first product fits; the second may not.
  constexpr int64_t MAX_CELLS = std::numeric_limits<int32_t>::max() / 3;
  int64_t cells = int64_t{size[0]} * size[1];
  const bool overflow = __builtin_mul_overflow(cells, int64_t{size[2]}, &cells);
  if (overflow || cells > MAX_CELLS) {
    const std::string found = overflow ? std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " +
                                             std::to_string(size[2]) + " cells"
                                       : std::to_string(cells) + " cells";
    g.refuse("inds_range", "a window of at most " + std::to_string(MAX_CELLS) + " cells", found);
  }
}

// A float dataset read block by block: a pole part of a large window then never needs a buffer
// of its full size. Datasets of more than one dimension are read whole instead.
class FloatBlocks {
 public:
  // The comma expression runs expect_dataset before H5Dopen2, so a missing dataset is refused by
  // name and not opened. space_ is built from dataset_, which relies on dataset_ being declared
  // first.
  FloatBlocks(const GroupReader& g, const std::string& name)
      : dataset_((g.expect_dataset(name.c_str()), H5Dopen2(g.group(), name.c_str(), H5P_DEFAULT)), H5Dclose),
        space_(dataset_.valid() ? H5Dget_space(dataset_.get()) : -1, H5Sclose) {
    // When an earlier open failed, -1 is passed along without calling HDF5 on it, and the one
    // check below refuses for all of these cases.
    const H5Id type(dataset_.valid() ? H5Dget_type(dataset_.get()) : -1, H5Tclose);
    const hssize_t count = space_.valid() ? H5Sget_simple_extent_npoints(space_.get()) : -1;
    if (!type.valid() || count < 0) g.refuse(name.c_str(), "a numeric dataset", "one that cannot be read");
    const H5T_class_t type_class = H5Tget_class(type.get());
    if (type_class != H5T_INTEGER && type_class != H5T_FLOAT && type_class != H5T_ENUM) {
      g.refuse(name.c_str(), "a numeric dataset", "a dataset of another type");
    }
    count_ = static_cast<std::size_t>(count);
    // read() selects a one-dimensional slab, which fits only a dataspace of rank 1. Every other
    // rank, a scalar included, is loaded in full here and served from whole_.
    if (H5Sget_simple_extent_ndims(space_.get()) != 1) {
      whole_ = g.floats(name.c_str());
      use_whole_ = true;
    }
    name_ = name;
  }

  std::size_t size() const { return count_; }

  // Values [offset, offset + n) into out; false when the library cannot read them.
  bool read(std::size_t offset, std::size_t n, float* out) const {
    // The caller must keep offset + n within size(); the copy from whole_ does not check it.
    if (use_whole_) {
      std::copy(whole_.begin() + static_cast<std::ptrdiff_t>(offset),
                whole_.begin() + static_cast<std::ptrdiff_t>(offset + n), out);
      return true;
    }
    const hsize_t start = offset, count = n;
    // Each call replaces the selection held in space_, so although the method is const, two reads
    // of the same object must not overlap.
    if (H5Sselect_hyperslab(space_.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr) < 0) return false;
    // The memory space holds just n values, so the block lands at the start of out whatever its
    // offset in the file.
    const H5Id memory(H5Screate_simple(1, &count, nullptr), H5Sclose);
    return H5Dread(dataset_.get(), H5T_NATIVE_FLOAT, memory.get(), space_.get(), H5P_DEFAULT, out) >= 0;
  }

  const std::string& name() const { return name_; }

 private:
  H5Id dataset_;
  H5Id space_;
  std::size_t count_ = 0;
  bool use_whole_ = false;
  std::vector<float> whole_;
  std::string name_;
};

// Values per block of the pole reader: small enough to stay in cache.
constexpr std::size_t POLE_BLOCK = 16384;

// The complex values re + i im of one pole's cells into `out`.
void read_complex(const GroupReader& g, const FloatBlocks& re, const FloatBlocks& im, std::size_t first,
                  std::size_t cells, std::vector<std::complex<float>>& out) {
  float re_block[POLE_BLOCK], im_block[POLE_BLOCK];
  out.reserve(cells);
  advise_huge_pages(out.data(), cells * sizeof(out[0]));
  for (std::size_t done = 0; done < cells; done += POLE_BLOCK) {
    const std::size_t n = std::min(POLE_BLOCK, cells - done);
    if (!re.read(first + done, n, re_block)) g.refuse(re.name().c_str(), "a numeric dataset", "one that cannot be read");
    if (!im.read(first + done, n, im_block)) g.refuse(im.name().c_str(), "a numeric dataset", "one that cannot be read");
    g.expect_finite(re.name().c_str(), re_block, n, first + done);
    g.expect_finite(im.name().c_str(), im_block, n, first + done);
    for (std::size_t m = 0; m < n; ++m) out.emplace_back(re_block[m], im_block[m]);
  }
}

// P = floor(size of "pole_ar_" / R) poles: a missing or short "pole_ar_" means no poles, and the
// other parts are then not needed.
void read_poles(const GroupReader& g, int c, std::size_t cells, std::vector<Pole>& poles) {
  const std::string letter(1, static_cast<char>('x' + c));
  if (!g.exists(("pole_ar_" + letter).c_str())) return;
  const FloatBlocks ar(g, "pole_ar_" + letter);
  const std::size_t count = ar.size() / cells;
  if (count == 0) return;
  // Opened in this order: ar, ai, ci, cr.
  const FloatBlocks ai(g, "pole_ai_" + letter);
  const FloatBlocks ci(g, "pole_ci_" + letter);
  const FloatBlocks cr(g, "pole_cr_" + letter);
  const std::string why = std::to_string(count) + " poles of " + std::to_string(cells) + " cells";
  for (const FloatBlocks* part : {&ai, &ci, &cr}) {
    g.expect_at_least(part->name().c_str(), part->size(), count * cells, why);
  }
  for (std::size_t p = 0; p < count; ++p) {
    Pole pole;
    read_complex(g, ar, ai, p * cells, cells, pole.a);
    read_complex(g, cr, ci, p * cells, cells, pole.c);
    poles.push_back(std::move(pole));
  }
}

// (amplitude, phase) pairs, one per amplitude; the phase list must cover them. The dataset whose
// presence asked for the pairs is read first and must be readable; the other one may be absent,
// and an absent amplitude list gives no pairs.
CustomMedium::Modulation read_modulation(const GroupReader& g, const std::string& amp_name, const std::string& phi_name,
                                         bool phase_first) {
  std::vector<float> amp, phi;
  if (phase_first) {
    phi = g.floats(phi_name.c_str());
    amp = g.optional_floats(amp_name.c_str());
  } else {
    amp = g.floats(amp_name.c_str());
    phi = g.optional_floats(phi_name.c_str());
  }
  if (phi.size() < amp.size()) {
    g.refuse(phi_name.c_str(), "at least " + values(amp.size()) + " (one phase per amplitude)",
             g.exists(phi_name.c_str()) ? std::to_string(phi.size()) : std::string("nothing"));
  }
  CustomMedium::Modulation pairs(amp.size());
  for (std::size_t n = 0; n < amp.size(); ++n) pairs[n] = {amp[n], phi[n]};
  return pairs;
}

void read_modulations(const GroupReader& g, CustomMedium& m) {
  // Absent: no component is modulated.
  const std::vector<float> frequency = g.optional_floats("modulation_frequency");
  g.expect_at_most("modulation_frequency", frequency.size(), 3);
  for (std::size_t c = 0; c < frequency.size(); ++c) m.modulation_frequency[c] = frequency[c];
  for (int c = 0; c < 3; ++c) {
    if (!(std::fabs(m.modulation_frequency[c]) >= VALUE_EPSILON)) continue;
    const std::string letter(1, static_cast<char>('x' + c));
    if (g.exists(("eps_modulate_amp_" + letter).c_str())) {
      m.eps_modulation[c] = read_modulation(g, "eps_modulate_amp_" + letter, "eps_modulate_phi_" + letter, false);
    }
    if (g.exists(("sigma_modulate_phi_" + letter).c_str())) {
      m.sigma_modulation[c] = read_modulation(g, "sigma_modulate_amp_" + letter, "sigma_modulate_phi_" + letter, true);
    }
  }
}

void read_nonlinear(const GroupReader& g, NonlinearSpec& n) {
  if (!g.exists("nonlinear_spec_numiters")) return;
  n.numiters = g.first_float("nonlinear_spec_numiters");
  // A NaN or negligible count ends the reading here: numiters keeps the value read, and the other
  // fields are not touched.
  if (!(std::fabs(n.numiters) > VALUE_EPSILON)) return;
  struct Entry {
    const char* name;
    float NonlinearSpec::*field;
  };
  static constexpr Entry ENTRIES[] = {
      {"nonlinear_spec_freq0_set", &NonlinearSpec::freq0_set}, {"nonlinear_spec_freq0", &NonlinearSpec::freq0},
      {"nonlinear_spec_n0_set", &NonlinearSpec::n0_set},       {"nonlinear_spec_n0", &NonlinearSpec::n0},
      {"nonlinear_spec_chi3", &NonlinearSpec::chi3},           {"nonlinear_spec_n2", &NonlinearSpec::n2},
      {"nonlinear_spec_beta", &NonlinearSpec::beta},           {"nonlinear_spec_tau", &NonlinearSpec::tau},
      {"nonlinear_spec_sigma", &NonlinearSpec::sigma},         {"nonlinear_spec_e_e", &NonlinearSpec::e_e},
      {"nonlinear_spec_e_h", &NonlinearSpec::e_h},             {"nonlinear_spec_c_e", &NonlinearSpec::c_e},
      {"nonlinear_spec_c_h", &NonlinearSpec::c_h},
  };
  // An absent entry becomes 0, but one that is present and empty is refused by first_float.
  for (const Entry& e : ENTRIES) n.*e.field = g.exists(e.name) ? g.first_float(e.name) : 0.0f;
}

MediumPtr read_custom_group(const GroupReader& g) {
  std::vector<float> eps_inf = g.floats("eps_inf");
  std::vector<float> sigma = g.floats("sigma");
  const std::vector<double> range = g.read<double>("inds_range", read_double_dataset);
  // Absent: every component keeps subpixel averaging.
  const std::vector<bool> subpixel =
      g.exists("subpixel") ? g.read<bool>("subpixel", read_bool_dataset) : std::vector<bool>{};

  int32_t size[3], start[3];
  read_window(g, range, size, start);
  const std::size_t cells = static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]) *
                            static_cast<std::size_t>(size[2]);
  const std::string per_cell = "3 per cell of " + std::to_string(cells) + " cells";
  g.expect_count("eps_inf", eps_inf.size(), 3 * cells, per_cell);
  g.expect_count("sigma", sigma.size(), 3 * cells, per_cell);
  g.expect_finite("eps_inf", eps_inf.data(), eps_inf.size());
  g.expect_finite("sigma", sigma.data(), sigma.size());
  g.expect_at_most("subpixel", subpixel.size(), 3);

  auto m = std::make_shared<CustomMedium>(size, start, std::move(eps_inf), std::move(sigma));
  for (std::size_t c = 0; c < subpixel.size(); ++c) m->subpixel[c] = subpixel[c];

  const std::vector<uint32_t> identifier = g.read<uint32_t>("subpixel_identifier", read_uint_dataset);
  if (identifier.empty()) g.refuse("subpixel_identifier", "at least 1 value", "none");
  m->subpixel_identifier = identifier[0];
  const std::vector<bool> dispersive = g.read<bool>("dispersive", read_bool_dataset);
  g.expect_count("dispersive", dispersive.size(), 3, "one per component");
  for (int c = 0; c < 3; ++c) {
    if (dispersive[static_cast<std::size_t>(c)]) read_poles(g, c, cells, m->poles[static_cast<std::size_t>(c)]);
  }

  read_modulations(g, *m);
  read_nonlinear(g, m->nonlinear_spec);
  // Anything but six readable flags is ignored, a group or strings in its place too.
  std::vector<bool> clamp;
  if (g.exists("clamp_sides") && read_bool_dataset(g.group(), "clamp_sides", &clamp) == DatasetRead::Ok &&
      clamp.size() == 6) {
    std::copy(clamp.begin(), clamp.end(), m->clamp_sides);
  }
  return m;
}

// "custom_medium/custom_" and the structure index, zero-padded to at least four digits.
std::string custom_group_path(int32_t structure_index) {
  // The prefix takes 21 characters and an int32_t at most 11, so 48 bytes are enough. Index 7
  // gives custom_0007, and 12345 keeps all five digits.
  char name[48];
  std::snprintf(name, sizeof(name), "custom_medium/custom_%04d", structure_index);
  return name;
}

}  // namespace

CustomMedium::CustomMedium(const int32_t size[3], const int32_t start[3], std::vector<float> eps_inf,
                           std::vector<float> sigma)
    : Medium(0, MediumKind::Custom), window_size{size[0], size[1], size[2]}, window_start{start[0], start[1], start[2]} {
  const std::size_t count = 3 * static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]) *
                            static_cast<std::size_t>(size[2]);
  // A mismatch here is a caller's error, since read_custom_group has already refused such input.
  // The parameters hide the members of the same name, hence this-> below.
  if (eps_inf.size() != count || sigma.size() != count) fatal_internal_error();
  this->eps_inf = std::move(eps_inf);
  this->sigma = std::move(sigma);
}

int CustomMedium::data_index(int i, int j, int k) const {
  // A window of a single cell answers for every cell of the grid: no range check or clamping
  // applies.
  if (window_size[0] == 1 && window_size[1] == 1 && window_size[2] == 1) return 0;
  const uint32_t x = window_offset(i, window_start[0], window_size[0], clamp_sides[0], clamp_sides[1]);
  const uint32_t y = window_offset(j, window_start[1], window_size[1], clamp_sides[2], clamp_sides[3]);
  const uint32_t z = window_offset(k, window_start[2], window_size[2], clamp_sides[4], clamp_sides[5]);
  // The z offset varies fastest, then y, then x. With size 2, 3, 4 and start 10, 0, 0, cell (11,
  // 2, 1) has offsets 1, 2, 1 and index (1 * 3 + 2) * 4 + 1 = 21.
  return static_cast<int>((x * static_cast<uint32_t>(window_size[1]) + y) * static_cast<uint32_t>(window_size[2]) + z);
}

CustomMediaSet read_custom_media(const char* hdf5_path) {
  CustomMediaSet set;
  // Every failure below is refused with a line naming its dataset; a file that cannot be opened
  // is refused by the run driver, which opens it next.
  const QuietHdf5Errors quiet;
  InputFileState state;
  const H5Id file = open_input_file(hdf5_path, &state);
  if (!file.valid() || !link_exists(file.get(), "custom_medium")) return set;
  std::vector<int32_t> indices;
  {
    const H5Id group(H5Gopen2(file.get(), "custom_medium", H5P_DEFAULT), H5Gclose);
    if (!group.valid() || !link_exists(group.get(), "istr_ind")) return set;
    const GroupReader list(group.get(), "custom_medium");
    indices = list.read<int32_t>("istr_ind", read_int_dataset);
    // Structures find their medium by a search of this list.
    for (std::size_t n = 1; n < indices.size(); ++n) {
      if (indices[n - 1] >= indices[n]) {
        list.refuse("istr_ind", "structure indices in strictly ascending order",
                    std::to_string(indices[n]) + " after " + std::to_string(indices[n - 1]) + " at index " +
                        std::to_string(n));
      }
    }
  }
  for (int32_t v : indices) {
    const std::string path = custom_group_path(v);
    if (!link_exists(file.get(), path.c_str()) || object_type(file.get(), path.c_str()) != H5I_GROUP) {
      throw SpecError("\"" + path + "\": expected the group of custom medium " + std::to_string(v) + ", found none");
    }
    const H5Id group(H5Gopen2(file.get(), path.c_str(), H5P_DEFAULT), H5Gclose);
    try {
      set.media.push_back(read_custom_group(GroupReader(group.get(), path)));
    } catch (const std::bad_alloc&) {
      throw SpecError("\"" + path + "\": its values do not fit in memory");
    } catch (const std::length_error&) {
      throw SpecError("\"" + path + "\": its values do not fit in memory");
    }
  }
  set.structure_indices = std::move(indices);
  return set;
}

}  // namespace quelto
