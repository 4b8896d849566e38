#include "module/tensor_plane_writer.h"

#include <algorithm>
#include <system_error>

#include "common/fatal.h"

namespace quelto {

namespace {

// The ring holds at least this many bytes over all frequencies, so that neither side waits for
// the other over single planes.
constexpr double RING_BYTES = 32.0 * (1 << 20);

// Planes of the ring: room for the batch being written, the next one filling and one more, and
// at least RING_BYTES; a power of two, so a plane's place is a mask. 0 when that holds the whole
// subdomain anyway.
int64_t ring_size(const Subdomain& s, hsize_t planes, hsize_t batch) {
  const double plane_bytes = double(int64_t{s.span_inds[3]} - s.span_inds[2]) *
                             double(int64_t{s.span_inds[5]} - s.span_inds[4]) * double(sizeof(CellTensors)) *
                             double(s.freqs.size());
  double wanted = double(2 * batch + 1);
  if (plane_bytes > 0.0) wanted = std::max(wanted, RING_BYTES / plane_bytes);
  if (!(wanted < double(planes))) return 0;
  int64_t ring = 1;
  while (double(ring) < wanted) ring *= 2;
  return static_cast<hsize_t>(ring) < planes ? ring : 0;
}

}  // namespace

TensorPlaneWriter::TensorPlaneWriter(hid_t group, const Subdomain& subdomain, std::vector<FrequencyBlock>& blocks)
    : blocks_(blocks),
      eps_(group, subdomain, "eps"),
      mu_(group, subdomain, "mu"),
      planes_(eps_.planes()),
      batch_(std::max<hsize_t>(1, eps_.planes_per_piece())) {
  if (!created()) return;
  // A fatal exit ends the process: the thread must not be inside HDF5 while the library shuts down.
  set_fatal_cleanup(&TensorPlaneWriter::stop_on_fatal_exit, this);
  try {
    thread_ = std::thread(&TensorPlaneWriter::run, this);
    ring_ = ring_size(subdomain, planes_, batch_);
  } catch (const std::system_error&) {
    // The blocks hold every plane, and finish() writes them on the calling thread.
  }
}

TensorPlaneWriter::~TensorPlaneWriter() {
  stop();
  clear_fatal_cleanup(this);
}

void TensorPlaneWriter::planes_ready(int64_t planes) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_ = static_cast<hsize_t>(planes);
  ready_changed_.notify_one();
  if (ring_ == 0 || ready_ >= planes_) return;
  // Plane `planes` takes the ring place of plane planes - ring: wait until that one is written.
  const hsize_t needed = ready_ + 1 > static_cast<hsize_t>(ring_) ? ready_ + 1 - static_cast<hsize_t>(ring_) : 0;
  written_changed_.wait(lock, [&] { return written_ >= needed || failed_ || stopping_; });
}

bool TensorPlaneWriter::finish() {
  if (!created()) return false;
  bool complete;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    complete = ready_ == planes_;
    // Without every plane the thread would wait for ever.
    if (!complete) stopping_ = true;
  }
  ready_changed_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  } else if (complete && written_ < planes_ && !write_batch(written_, planes_)) {
    failed_ = true;
  }
  clear_fatal_cleanup(this);
  bool written = complete && !failed_ && written_ == planes_;
  written = eps_.close() && written;
  written = mu_.close() && written;
  return written;
}

void TensorPlaneWriter::run() {
  for (;;) {
    hsize_t begin, end;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_changed_.wait(lock, [&] {
        return stopping_ || written_ == planes_ || ready_ == planes_ || ready_ >= written_ + batch_;
      });
      if (stopping_ || written_ == planes_) return;
      begin = written_;
      end = ready_;
    }
    const bool written = write_batch(begin, end);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      failed_ = !written;
    }
    // A computation waiting for ring room goes on, also after a failure: its planes are lost anyway.
    written_changed_.notify_one();
    if (!written) return;
  }
}

bool TensorPlaneWriter::write_batch(hsize_t x_begin, hsize_t x_end) {
  if (!eps_.write_planes(blocks_, x_begin, x_end) || !mu_.write_planes(blocks_, x_begin, x_end)) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  written_ = x_end;
  return true;
}

void TensorPlaneWriter::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_changed_.notify_one();
  written_changed_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TensorPlaneWriter::stop_on_fatal_exit(void* self) { static_cast<TensorPlaneWriter*>(self)->stop(); }

}  // namespace quelto
