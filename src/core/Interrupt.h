#pragma once
#include <atomic>

// SIGINT and SIGTERM ask the running simulation to stop after its current step.
// Every run loop polls Requested() once per step; the driver turns the signal into
// the exit status 128 + signal.
namespace Interrupt {

void Install();
// Signal number that asked for the stop, or 0.
int Signal();
inline bool Requested() { return Signal() != 0; }
// For tests and for callers that raise the stop themselves.
void Request(int signal);
void Reset();
const char* SignalName(int signal);

}  // namespace Interrupt
