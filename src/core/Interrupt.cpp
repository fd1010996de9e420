/*
 * Keeps the number of the latest stop signal in one atomic, which the handler or Request stores,
 * Signal reads and Reset sets back to 0; a second signal overwrites the first.
 */
#include "core/Interrupt.h"

#include <csignal>

namespace {
// Lock-free, so the handler may store to it.
std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) { StopSignal.store(signal, std::memory_order_relaxed); }
}  // namespace

namespace Interrupt {

void Install(bool restartCalls) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a blocked read fails with EINTR, which gives its caller the chance to see
  // the stop.
  action.sa_flags = restartCalls ? SA_RESTART : 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int Signal() { return StopSignal.load(std::memory_order_relaxed); }
void Request(int signal) { StopSignal.store(signal, std::memory_order_relaxed); }
void Reset() { StopSignal.store(0, std::memory_order_relaxed); }

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

}  // namespace Interrupt
