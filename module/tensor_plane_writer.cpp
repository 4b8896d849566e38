#include "module/tensor_plane_writer.h"

#include <algorithm>
#include <system_error>

#include "common/fatal.h"

namespace quelto {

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
  } catch (const std::system_error&) {
    // finish() writes on the calling thread instead.
  }
}

TensorPlaneWriter::~TensorPlaneWriter() {
  stop();
  clear_fatal_cleanup(this);
}

void TensorPlaneWriter::planes_ready(int64_t planes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ready_ = static_cast<hsize_t>(planes);
  }
  changed_.notify_one();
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
  changed_.notify_one();
  if (thread_.joinable()) {
    thread_.join();
  } else if (complete && written_ < planes_) {
    failed_ = !write_batch(written_, planes_);
  }
  clear_fatal_cleanup(this);
  bool written = complete && !failed_ && written_ == planes_;
  written = eps_.close() && written;
  written = mu_.close() && written;
  return written;
}

void TensorPlaneWriter::run() {
  while (written_ < planes_) {
    hsize_t end;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stopping_ || ready_ == planes_ || ready_ >= written_ + batch_;
      });
      if (stopping_) return;
      end = ready_;
    }
    if (!write_batch(written_, end)) {
      failed_ = true;
      return;
    }
  }
}

bool TensorPlaneWriter::write_batch(hsize_t x_begin, hsize_t x_end) {
  if (!eps_.write_planes(blocks_, x_begin, x_end) || !mu_.write_planes(blocks_, x_begin, x_end)) return false;
  written_ = x_end;
  // The written planes are never read again.
  released_.resize(blocks_.size(), 0);
  for (std::size_t f = 0; f < blocks_.size(); ++f) {
    FrequencyBlock& block = blocks_[f];
    const std::size_t plane_bytes = static_cast<std::size_t>(block.ny * block.nz) * sizeof(CellTensors);
    released_[f] = discard_tensor_pages(block.cells.data(), block.cells.size() * sizeof(CellTensors), released_[f],
                                        static_cast<std::size_t>(x_end) * plane_bytes);
  }
  return true;
}

void TensorPlaneWriter::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TensorPlaneWriter::stop_on_fatal_exit(void* self) { static_cast<TensorPlaneWriter*>(self)->stop(); }

}  // namespace quelto
