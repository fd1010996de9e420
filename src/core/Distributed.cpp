/*
 * Wraps the MPI calls the simulator needs, or replaces them with one-process copies when
 * KELVRA_MPI is not defined. Init stores the rank and the two process counts in file-level
 * variables, and the later calls read those instead of asking MPI again. With one process the
 * exchanges hand back the caller's own values without an MPI call. With several, all processes
 * must make the same exchanges in the same order, or they wait for each other.
 */
#include "core/Distributed.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#ifdef KELVRA_MPI
#include <mpi.h>
#endif

namespace Distributed {

ExchangeClock& Clock() {
  static ExchangeClock clock;
  return clock;
}

#ifdef KELVRA_MPI

namespace {

// These values describe a single process, so Rank, Size and LocalSize give valid answers even
// before Init.
int TheRank = 0, TheSize = 1, TheLocal = 1;
bool Started = false;

// MPI takes these counts and offsets as int, so a size above 2^31 - 1 throws here instead of
// wrapping to a negative number.
int IntCount(size_t n) {
  if (n > static_cast<size_t>(std::numeric_limits<int>::max()))
    throw std::runtime_error("a message between the processes is larger than 2^31 items");
  return static_cast<int>(n);
}

}  // namespace

void Init(int* argc, char*** argv) {
  int provided = 0;
  // Only the main thread (worker 0 of every phase runner) calls MPI.
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  Started = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &TheRank);
  MPI_Comm_size(MPI_COMM_WORLD, &TheSize);
  MPI_Comm local;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &TheLocal);
  MPI_Comm_free(&local);
  // A failing call ends the run with its message instead of leaving the others waiting.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
}

void Finalize() {
  if (Started) MPI_Finalize();
  Started = false;
}

int Rank() { return TheRank; }
int Size() { return TheSize; }
int LocalSize() { return TheLocal; }

bool Any(bool mine) {
  if (TheSize == 1) return mine;
  int in = mine ? 1 : 0, out = 0;
  MPI_Allreduce(&in, &out, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
  return out != 0;
}

int Max(int mine) {
  if (TheSize == 1) return mine;
  int out = 0;
  MPI_Allreduce(&mine, &out, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return out;
}

uint64_t Sum(uint64_t mine) {
  if (TheSize == 1) return mine;
  uint64_t out = 0;
  MPI_Allreduce(&mine, &out, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
  return out;
}

void AllGather(const std::vector<uint32_t>& mine, std::vector<uint32_t>& all, std::vector<int>& counts) {
  counts.assign(static_cast<size_t>(TheSize), 0);
  if (TheSize == 1) {
    all = mine;
    counts[0] = IntCount(mine.size());
    return;
  }
  const int n = IntCount(mine.size());
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> displs(static_cast<size_t>(TheSize), 0);
  size_t total = 0;
  for (int r = 0; r < TheSize; ++r) {
    // Each offset is the sum of the counts before it: counts 3, 0, 2 give offsets 0, 3, 3 and a
    // total of 5. An empty part is allowed and takes no room.
    displs[static_cast<size_t>(r)] = IntCount(total);
    total += static_cast<size_t>(counts[static_cast<size_t>(r)]);
  }
  all.resize(total);
  MPI_Allgatherv(mine.data(), n, MPI_UINT32_T, all.data(), counts.data(), displs.data(), MPI_UINT32_T,
                 MPI_COMM_WORLD);
}

void AllGatherFixed(const uint64_t* mine, size_t n, std::vector<uint64_t>& all) {
  all.resize(n * static_cast<size_t>(TheSize));
  if (TheSize == 1) {
    all.assign(mine, mine + n);
    return;
  }
  // Both counts are per process: with n = 4 and 3 processes, all holds 12 words and those of rank
  // r start at 4r.
  MPI_Allgather(mine, IntCount(n), MPI_UINT64_T, all.data(), IntCount(n), MPI_UINT64_T, MPI_COMM_WORLD);
}

void GatherBytes(const std::string& mine, std::string& all, std::vector<size_t>& counts) {
  counts.assign(static_cast<size_t>(TheSize), 0);
  if (TheSize == 1) {
    all = mine;
    counts[0] = mine.size();
    return;
  }
  const uint64_t n = mine.size();
  std::vector<uint64_t> sizes(static_cast<size_t>(TheSize), 0);
  // Only rank 0 receives the sizes; on the other ranks counts keeps its zeros.
  MPI_Gather(&n, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  // In pieces below 2^31 bytes, one process after the other.
  constexpr size_t Piece = size_t{1} << 30;
  if (TheRank != 0) {
    all.clear();
    // MPI keeps messages with the same sender and tag in order, so the pieces need no number. The
    // receiving loop must use the same Piece: 2.5 * 2^30 bytes go as two full pieces and a half
    // one, and an empty string sends nothing.
    for (size_t at = 0; at < mine.size(); at += Piece)
      MPI_Send(mine.data() + at, IntCount(std::min(Piece, mine.size() - at)), MPI_CHAR, 0, 7, MPI_COMM_WORLD);
    return;
  }
  size_t total = 0;
  for (int r = 0; r < TheSize; ++r) total += counts[static_cast<size_t>(r)] = sizes[static_cast<size_t>(r)];
  all.resize(total);
  size_t at = 0;
  for (int r = 0; r < TheSize; ++r) {
    if (r == 0) {
      all.replace(0, mine.size(), mine);
      at = mine.size();
      continue;
    }
    for (size_t got = 0; got < counts[static_cast<size_t>(r)]; got += Piece) {
      const size_t len = std::min(Piece, counts[static_cast<size_t>(r)] - got);
      MPI_Recv(all.data() + at, IntCount(len), MPI_CHAR, r, 7, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      at += len;
    }
  }
}

void Abort(int status) {
  // std::exit would end this process alone and could leave the others waiting in a collective, so
  // MPI_Abort comes first when there are several.
  if (Started && TheSize > 1) MPI_Abort(MPI_COMM_WORLD, status);
  std::exit(status);
}

#else

void Init(int*, char***) {}
void Finalize() {}
int Rank() { return 0; }
int Size() { return 1; }
int LocalSize() { return 1; }
bool Any(bool mine) { return mine; }
int Max(int mine) { return mine; }
uint64_t Sum(uint64_t mine) { return mine; }
void AllGather(const std::vector<uint32_t>& mine, std::vector<uint32_t>& all, std::vector<int>& counts) {
  all = mine;
  counts.assign(1, static_cast<int>(mine.size()));
}
void AllGatherFixed(const uint64_t* mine, size_t n, std::vector<uint64_t>& all) { all.assign(mine, mine + n); }
void GatherBytes(const std::string& mine, std::string& all, std::vector<size_t>& counts) {
  all = mine;
  counts.assign(1, mine.size());
}
void Abort(int status) { std::exit(status); }

#endif

}  // namespace Distributed
