#pragma once
#include <atomic>
#include <exception>

// SIGINT and SIGTERM ask the running simulation to stop after its current step.
// Every run loop polls Requested() once per step; the input passes and the network build
// poll it too. The driver turns the signal into the exit status 128 + signal.
namespace Interrupt {

// Installs the handler. With restartCalls false, a blocking read or open (a named pipe
// that waits for its writer) returns at the signal instead of waiting on.
void Install(bool restartCalls = true);
// Signal number that asked for the stop, or 0.
int Signal();
inline bool Requested() { return Signal() != 0; }
// For tests and for callers that raise the stop themselves.
void Request(int signal);
void Reset();
const char* SignalName(int signal);

// Thrown where a stop request ends work that has no whole step to finish (reading the
// inputs, building the network); the driver turns it into the same status as in a run.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "stopped"; }
};
inline void ThrowIfRequested() {
  if (Requested()) throw Stopped();
}

}  // namespace Interrupt
