/*
 * Defines the one stop flag that the engine's loops poll.
 */
#include "engine/run_stop.h"

namespace quelto {

// Constant-initialised; stays set until clear_run_stop.
std::atomic<bool> run_stop_flag{false};

}  // namespace quelto
