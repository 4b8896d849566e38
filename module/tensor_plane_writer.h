#pragma once

#include <hdf5.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/cell_tensors.h"
#include "engine/plane_sink.h"
#include "module/output_writer.h"
#include "module/run_records.h"

namespace quelto {

// Planes of the subdomain the blocks hold at once while a writer thread runs: the ring, or every
// plane when the ring would hold them all anyway.
int64_t held_planes(const Subdomain& subdomain);

// Writes the "eps" and "mu" datasets of one subdomain on a thread of its own while the
// subdomain is computed: each batch of x-planes goes to the file as soon as the computation
// declares it final. The blocks then need only a ring of a few planes, which the computation
// refills as the thread empties it, so that writing overlaps computing and the output never sits
// in memory whole. When no thread can be started, the blocks hold every plane and finish() writes
// them itself.
class TensorPlaneWriter final : public PlaneSink {
 public:
  // Creates both datasets in the open `group`; `blocks` is filled later, by the computation,
  // and must outlive the writer.
  TensorPlaneWriter(hid_t group, const Subdomain& subdomain, std::vector<FrequencyBlock>& blocks);
  // Stops the thread after its current piece, written or not; the datasets are then incomplete.
  ~TensorPlaneWriter() override;
  TensorPlaneWriter(const TensorPlaneWriter&) = delete;
  TensorPlaneWriter& operator=(const TensorPlaneWriter&) = delete;

  bool created() const { return eps_.created() && mu_.created(); }
  int64_t ring_planes() const override { return ring_; }
  void planes_ready(int64_t planes) override;
  // Waits until every plane is written and closes the datasets. False when a plane was never
  // declared ready or a write or close failed.
  bool finish();
  // After a failed finish(): the system's error number of the failed write (0 when none was
  // given), or the bytes of the piece buffer that could not be allocated (0 when it was).
  int write_error() const;
  double unallocated_bytes() const;

 private:
  void run();
  void write_until_done();
  bool write_batch(hsize_t x_begin, hsize_t x_end);
  void start_thread();
  void stop();
  static void stop_on_fatal_exit(void* self);

  std::vector<FrequencyBlock>& blocks_;
  TensorDataset eps_;
  TensorDataset mu_;
  const hsize_t planes_;
  // Planes the thread waits for before it writes, so that pieces keep their full size.
  const hsize_t batch_;
  int64_t ring_ = 0;  // 0 until the thread runs

  std::mutex mutex_;
  std::condition_variable ready_changed_;    // the thread waits on it
  std::condition_variable written_changed_;  // the computation waits on it
  hsize_t ready_ = 0;      // guarded by mutex_
  hsize_t written_ = 0;    // guarded by mutex_; only the thread (or finish) advances it
  bool stopping_ = false;  // guarded by mutex_
  bool failed_ = false;    // guarded by mutex_
  std::thread thread_;
};

}  // namespace quelto
