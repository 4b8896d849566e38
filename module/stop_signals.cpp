/*
 * Signals during a run are only noted in a process-wide mask and passed on as a stop request; the
 * destructor replays them, so overlapping objects would clear each other's record.
 */
#include "module/stop_signals.h"

#include <atomic>

#include "engine/run_stop.h"

namespace quelto {

namespace {

// Bit i: SIGNALS[i] arrived during the run.
std::atomic<unsigned> received{0};
// A lock taken in the handler could deadlock with the code it interrupted.
static_assert(std::atomic<unsigned>::is_always_lock_free);

void on_stop_signal(int signal) {
  received.fetch_or(signal == SIGINT ? 1u : 2u, std::memory_order_relaxed);
  request_run_stop();
}

}  // namespace

StopSignals::StopSignals() {
  received.store(0, std::memory_order_relaxed);
  clear_run_stop();
  struct sigaction stop = {};
  stop.sa_handler = &on_stop_signal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    if (sigaction(SIGNALS[i], nullptr, &previous_[i]) != 0) continue;
    if (!(previous_[i].sa_flags & SA_SIGINFO) && previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = sigaction(SIGNALS[i], &stop, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 2; ++i) {
    if (installed_[i]) sigaction(SIGNALS[i], &previous_[i], nullptr);
  }
  // Read after the restore, so a signal caught just before it still counts.
  const unsigned arrived = received.exchange(0, std::memory_order_relaxed);
  clear_run_stop();
  for (int i = 0; i < 2; ++i) {
    // With both bits set (3), SIGINT goes first; its default action would end the process before
    // SIGTERM is raised.
    if (installed_[i] && (arrived & (1u << i)) != 0) raise(SIGNALS[i]);
  }
}

}  // namespace quelto
