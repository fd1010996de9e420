#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The processes of one run started by mpirun (the build with KELVRA_MPI), or the one
// process of a plain run: every call below is then a local no-op or copy, so that the
// callers need no build switch of their own. Every call but Rank, Size and Abort is a
// collective: every process of the run makes it, in the same order.
namespace Distributed {

// Once at the start and the end of main.
void Init(int* argc, char*** argv);
void Finalize();

int Rank();
int Size();
inline bool Many() { return Size() > 1; }
// Processes of the run on this machine (this one included).
int LocalSize();
// The process that writes every output file and report.
inline bool Writer() { return Rank() == 0; }

// Whether any process passes true.
bool Any(bool mine);
// Largest and sum of the values of all processes.
int Max(int mine);
uint64_t Sum(uint64_t mine);

// Every process's words, in process order, on every process; counts[r] words came from r.
void AllGather(const std::vector<uint32_t>& mine, std::vector<uint32_t>& all, std::vector<int>& counts);
// Every process's n words (n the same everywhere), in process order, on every process.
void AllGatherFixed(const uint64_t* mine, size_t n, std::vector<uint64_t>& all);
// Every process's bytes, in process order, on the writer only (empty elsewhere);
// counts[r] bytes came from r.
void GatherBytes(const std::string& mine, std::string& all, std::vector<size_t>& counts);

// Ends every process of the run with this status; for a failure that leaves no way to
// agree on the end (a process stopped inside a collective).
[[noreturn]] void Abort(int status);

// Wall seconds spent in the exchanges of the step (the spike exchange), and their count.
struct ExchangeClock {
  double Seconds = 0;
  uint64_t Calls = 0;
};
ExchangeClock& Clock();

}  // namespace Distributed
