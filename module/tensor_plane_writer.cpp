#include "module/tensor_plane_writer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "common/fatal.h"
#include "common/thread_blocks.h"
#include "simulation/h5_readers.h"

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

hsize_t planes_of(const Subdomain& s) { return static_cast<hsize_t>(int64_t{s.span_inds[1]} - s.span_inds[0]); }

hsize_t batch_of(const Subdomain& s) {
  return std::max<hsize_t>(1, TensorDataset::planes_per_piece(static_cast<hsize_t>(int64_t{s.span_inds[3]} - s.span_inds[2]),
                                                              static_cast<hsize_t>(int64_t{s.span_inds[5]} - s.span_inds[4])));
}

}  // namespace

int64_t held_planes(const Subdomain& s) {
  const int64_t ring = ring_size(s, planes_of(s), batch_of(s));
  return ring > 0 ? ring : static_cast<int64_t>(planes_of(s));
}

TensorPlaneWriter::TensorPlaneWriter(hid_t group, const Subdomain& subdomain, std::vector<FrequencyBlock>& blocks)
    : blocks_(blocks),
      eps_(group, subdomain, "eps"),
      mu_(group, subdomain, "mu"),
      planes_(eps_.planes()),
      batch_(std::max<hsize_t>(1, eps_.planes_per_piece())) {
  if (!created()) return;
  // A fatal exit ends the process: the thread must not be inside HDF5 while the library shuts down.
  set_fatal_cleanup(&TensorPlaneWriter::stop_on_fatal_exit, this);
  start_thread();
  if (thread_.joinable()) ring_ = ring_size(subdomain, planes_, batch_);
}

void TensorPlaneWriter::start_thread() {
  // Ctrl-C and SIGTERM go to the driving thread, which stops the run; the thread inherits this mask.
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  const bool masked = pthread_sigmask(SIG_BLOCK, &stop_signals, &previous) == 0;
  try {
    thread_ = std::thread(&TensorPlaneWriter::run, this);
  } catch (const std::exception&) {
    // No thread (none left, or no memory for one): the blocks hold every plane, and finish()
    // writes them on the calling thread.
  }
  if (masked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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

int TensorPlaneWriter::write_error() const { return eps_.write_error() != 0 ? eps_.write_error() : mu_.write_error(); }

double TensorPlaneWriter::unallocated_bytes() const {
  return std::max(eps_.unallocated_bytes(), mu_.unallocated_bytes());
}

void TensorPlaneWriter::run() {
  reserve_thread_local_blocks();
  // The failure is reported by the driver, in one line.
  const QuietHdf5Errors quiet;
  // Nothing may leave the thread: an exception there would end the process.
  try {
    write_until_done();
  } catch (...) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      failed_ = true;
    }
    written_changed_.notify_one();
  }
}

void TensorPlaneWriter::write_until_done() {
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

void TensorPlaneWriter::stop_on_fatal_exit(void* self) {
  // The staged file is discarded next, and the library cannot close a file whose datasets are open.
  auto* writer = static_cast<TensorPlaneWriter*>(self);
  writer->stop();
  writer->eps_.close();
  writer->mu_.close();
}

}  // namespace quelto
