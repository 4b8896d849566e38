#include "common/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quelto {

namespace {

struct RegisteredCleanup {
  FatalCleanup cleanup = nullptr;
  void* context = nullptr;
};

// Engine threads may end the process too; whoever comes first takes the cleanup.
std::atomic<RegisteredCleanup*> registered{nullptr};
RegisteredCleanup slot;

}  // namespace

void set_fatal_cleanup(FatalCleanup cleanup, void* context) {
  registered.store(nullptr);
  slot.cleanup = cleanup;
  slot.context = context;
  registered.store(&slot);
}

void clear_fatal_cleanup(void* context) {
  RegisteredCleanup* current = registered.load();
  if (current != nullptr && current->context == context) registered.compare_exchange_strong(current, nullptr);
}

void fatal_internal_error() {
  if (RegisteredCleanup* cleanup = registered.exchange(nullptr)) cleanup->cleanup(cleanup->context);
  std::fputs(INTERNAL_ERROR_MESSAGE, stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace quelto
