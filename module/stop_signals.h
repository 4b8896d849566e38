#pragma once

#include <signal.h>

namespace quelto {

// For the life of a run, Ctrl-C (SIGINT) and SIGTERM ask the run to stop (engine/run_stop.h)
// instead of acting at once, so that it can drop its staged output first. Afterwards the
// dispositions the caller had are restored and every signal received is raised again: the
// caller's handler then acts as it would have (Python's raises KeyboardInterrupt), and the
// default action ends the process by that signal. A signal the caller ignores stays ignored.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int SIGNALS[2] = {SIGINT, SIGTERM};
  struct sigaction previous_[2] = {};
  bool installed_[2] = {false, false};
};

}  // namespace quelto
