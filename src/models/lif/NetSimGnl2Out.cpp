// Output records, summary and network log of the classical LIF simulator.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/Distributed.h"
#include "models/lif/NetSimGnl2.h"

namespace {

// Turns the simulator's state into text: the periodic output records, a short summary and the
// network log. For records, BeginRecords prepares by-source orders of the synapse lists,
// GatherRecords brings the other processes' values to the writer, and ModelRecord then formats one
// output into OutBuf and flushes it to that output's file. For the log, logDataWrite runs
// WriteLog, which prints parameters, synapse lists and one legend per output. Legends and records
// take their synapses from the same ListedEntries, so column numbers and values stay in step. When
// Spread is set the gathers are collective, so every process must make the same calls in the same
// order.
const char* const FastSuffixSt[FastKind::Count] = {"_AMAP_st ", "_GABA_st ", "_ACH_st ", "_GCL_st "};
const char* const FastSuffixW[FastKind::Count] = {"_AMAP ", "_GABA ", "_ACH ", "_GCL "};

// These are the two output types whose records and legends go through ListedEntries and so walk
// synapses by source neuron, while the lists themselves are searched by target.
bool NeedsOrders(const OutCtr& o) {
  return o.TypeCode == OutType::GatingVariable || o.TypeCode == OutType::SynapticWeight;
}

}  // namespace

// One output that needs the orders is enough to build them for every fast kind and for NMDA. Both
// BeginRecords and WriteLog call this, since the legends in the log walk the same orders.
void NetSimGnl2::BuildOutputOrders() {
  bool needed = false;
  for (const OutCtr& o : Outputs) needed = needed || NeedsOrders(o);
  if (!needed) return;
  for (SynListIdx& idx : FastIdx) BuildPreOrder(SynFast1, idx);
  BuildPreOrder(SynNMDA1, NMDAIdx);
}

namespace {

// Calls fn(entry position) for every per-synapse entry of source n in list idx, in PreOrder.
template <class Fn>
void ForSource(const SynListIdx& idx, uint32_t n, Fn&& fn) {
  // PreStart is only read once the order exists; otherwise the source simply yields no entries.
  // The range is half open: with PreStart {0, 2, 2, 5}, source 0 has places 0 and 1, source 1 has
  // none and source 2 has places 2 to 4.
  if (!idx.PreBuilt) return;
  for (uint32_t q = idx.PreStart[n]; q < idx.PreStart[n + 1]; ++q) fn(idx.PreOrder[q]);
}

}  // namespace

void NetSimGnl2::BeginRecords() { BuildOutputOrders(); }

void NetSimGnl2::ListedEntries(const OutCtr& o, std::vector<ListedEntry>& out) const {
  out.clear();
  // The nesting sets the order of the entries: listed place first, then the fast kinds in index
  // order, then NMDA. The sort at the end restores this same order for a spread run.
  ForListed(o, [&](uint32_t pos, uint32_t n, uint32_t) {
    for (uint32_t k = 0; k < FastKind::Count; ++k)
      ForSource(FastIdx[k], n, [&](uint32_t j) {
        const SynFast2& e = SynFast1[j];
        out.push_back({pos, k, e.PosID, n, e.s, 0.0f, e.g});
      });
    ForSource(NMDAIdx, n, [&](uint32_t j) {
      const SynSlow2& e = SynNMDA1[j];
      // Kind is FastKind::Count here, one above the last fast kind, so NMDA sorts behind them and
      // a test of Kind < FastKind::Count tells the two layouts of A and B apart.
      out.push_back({pos, FastKind::Count, e.PosID, n, e.xt, e.st, e.g});
    });
  });
  if (!Spread) return;
  // Every process's entries on the writer, in the order of one process: by listed
  // neuron, kind and target (a target's entries all come from its one process).
  std::string mine(out.size() * sizeof(ListedEntry), '\0'), all;
  // Entries travel as raw bytes, so ListedEntry must stay trivially copyable, without strings or
  // pointers. An empty vector may have a null data(), which memcpy must not be given.
  if (!out.empty()) std::memcpy(mine.data(), out.data(), mine.size());
  std::vector<size_t> counts;
  Distributed::GatherBytes(mine, all, counts);
  // The new size comes from the gathered bytes, not from this process's own entries, so out can
  // grow here or end up empty.
  out.resize(all.size() / sizeof(ListedEntry));
  if (!out.empty()) std::memcpy(out.data(), all.data(), out.size() * sizeof(ListedEntry));
  // Stable, because one source may reach the same target twice with the same kind. Such entries
  // compare equal and keep the order their process had them in.
  std::stable_sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) {
    if (a.Pos != b.Pos) return a.Pos < b.Pos;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return a.PosID < b.PosID;
  });
}

namespace {

// The parts of array that every process steps, gathered on the writer.
template <class Array>
void GatherParts(Array& array, const std::vector<EqsGnl2::NeuRange>& owned,
                 const std::vector<EqsGnl2::NeuRange>& parts) {
  // The owned ranges are packed back to back without any lengths. The receiving side finds them
  // again only by walking parts in the same order, so parts must list all ranges of the first
  // process, then those of the second, and so on.
  std::string mine, all;
  for (const EqsGnl2::NeuRange& m : owned)
    mine.append(reinterpret_cast<const char*>(array.data() + m.First), (m.Last - m.First) * sizeof(array[0]));
  std::vector<size_t> counts;
  Distributed::GatherBytes(mine, all, counts);
  // This return has to stay behind the gather: every process takes part in it, though only the
  // writer unpacks.
  if (!Distributed::Writer()) return;
  size_t at = 0;
  for (const EqsGnl2::NeuRange& m : parts) {
    // Only the bytes of this range are overwritten in the writer's array. With 4-byte elements and
    // parts [0, 3) and [3, 5), the second copy reads from byte 12. An empty range copies nothing
    // and leaves the offset as it is.
    if (m.Last > m.First) std::memcpy(array.data() + m.First, all.data() + at, (m.Last - m.First) * sizeof(array[0]));
    at += (m.Last - m.First) * sizeof(array[0]);
  }
}

}  // namespace

// Every process has to see the same outputs in the same order here, because each ListedEntries and
// GatherParts call below is matched by one on the other processes.
void NetSimGnl2::GatherRecords() {
  if (!Spread) return;
  Gathered.resize(Outputs.size());
  // The flags collect what the outputs need, so an array is gathered once per step however many
  // outputs show it.
  bool vm = false, isyn = false, flags = false;
  for (size_t k = 0; k < Outputs.size(); ++k) {
    const OutCtr& o = Outputs[k];
    switch (o.TypeCode) {
      case OutType::MemPot: vm = true; break;
      case OutType::IsynSeparatedSum: isyn = true; break;
      case OutType::DeltaMemPotLimit: flags = true; break;
      case OutType::GatingVariable: ListedEntries(o, Gathered[k]); break;
      case OutType::SynapticWeight:
        // This is the same test ModelRecord makes before writing. In a step that is not due, the
        // entries of an earlier gather remain in Gathered[k], and the record does not read them.
        if (PrintStepDue(o)) ListedEntries(o, Gathered[k]);
        break;
      default: break;
    }
  }
  // Afterwards the writer's own arrays hold the values of the neurons in all parts, so the record
  // code can index them by neuron number as in a run on one process.
  if (vm) GatherParts(MemVar.Vm, Owned, Parts);
  if (isyn)
    for (FloatArray& a : MemVar.Isyn) GatherParts(a, Owned, Parts);
  if (flags) GatherParts(MemVar.Flags, Owned, Parts);
}

// The index comes from the address of o, so o must be an element of Outputs itself; a copy would
// give a meaningless index.
const std::vector<NetSimGnl2::ListedEntry>& NetSimGnl2::RecordEntries(const OutCtr& o) {
  const size_t k = static_cast<size_t>(&o - Outputs.data());
  if (Spread) return Gathered[k];
  // Without Spread the result lives in Scratch, which is shared by all outputs and by WriteLegend.
  // The reference is good only until the next call that fills it.
  ListedEntries(o, Scratch);
  return Scratch;
}

void NetSimGnl2::ModelRecord(OutCtr& o, std::ofstream& out) {
  const bool align = (o.Flags & OutFlag::Align) != 0;
  switch (o.TypeCode) {
    case OutType::GatingVariable:
      WriteTime(OutBuf);
      OutBuf << ' ';
      // The values carry no labels. They match the legend's columns because both loops follow the
      // order of ListedEntries, with one value for a fast entry and two for NMDA.
      for (const ListedEntry& e : RecordEntries(o)) {
        if (e.Kind < FastKind::Count)
          OutBuf << e.A << ' ';
        else
          OutBuf << e.A << ' ' << e.B << ' ';
      }
      OutBuf << '\n';
      OutBuf.WriteTo(out);
      break;
    case OutType::IsynSeparatedSum:
      WriteTime(OutBuf);
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        // One value per array in MemVar.Isyn for each listed neuron. The legend numbers five
        // columns per neuron, so the arrays and the legend have to change together.
        for (const FloatArray& isyn : MemVar.Isyn) OutBuf << ' ' << 1e-12 * static_cast<double>(isyn[n]);
      });
      OutBuf << '\n';
      OutBuf.WriteTo(out);
      break;
    case OutType::SynapticWeight: {
      // Outside the print step the output gets nothing at all, not even a line with the time.
      if (!PrintStepDue(o)) break;
      WriteTime(OutBuf);
      OutBuf << ' ';
      for (const ListedEntry& e : RecordEntries(o)) OutBuf << e.G << ' ';
      OutBuf << '\n';
      OutBuf.WriteTo(out);
      break;
    }
    case OutType::DeltaMemPotLimit:
      ForListed(o, [&](uint32_t pos, uint32_t n, uint32_t) {
        // Numbers start at 1 because the sign carries the direction: neuron 0 clipped low is
        // written as -1, where -0 could not be told from 0. With Align the listed place is used
        // instead of the neuron number, so place 4 gives 5.
        const uint32_t id = (align ? pos : n) + 1;
        // The high bit is tested first, so a neuron with both bits set in one step is reported
        // only as clipped high.
        if (MemVar.Flags[n] & SpkBit::ClipHigh) {
          WriteTime(OutBuf);
          OutBuf << ' ' << id << '\n';
        } else if (MemVar.Flags[n] & SpkBit::ClipLow) {
          WriteTime(OutBuf);
          OutBuf << " -" << id << '\n';
        }
      });
      // Each clipped neuron has its own line with its own time, so a step without clipping leaves
      // the buffer empty and the file untouched.
      if (!OutBuf.Empty()) OutBuf.WriteTo(out);
      break;
    default:
      break;
  }
}

void NetSimGnl2::SInfo(std::string& text) {
  std::ostringstream out;
  out << "\ntime step:" << dt << ", total neurons=" << TotalNeurons << ", total synapses=" << TotSynapses << "\n";
  text = out.str();
}

void NetSimGnl2::TexInfo(std::string& text) {
  // SInfo assigns to text, so whatever the caller had in it is replaced; the rest is appended at
  // the end.
  SInfo(text);
  std::string part;
  std::ostringstream out;
  out << "\npopulation information:" << std::string(43, '-') << "\n";
  // A neuron has no text of its own.
  NeuronGnl2 neuron;
  for (uint32_t i = 0; i < NeuNum; ++i) {
    out << "neuron:" << i << "\n";
    // Cleared for every neuron, so that a TexInfo call that adds nothing prints nothing instead of
    // the text before it.
    part.clear();
    neuron.TexInfo(part);
    out << part;
  }
  out << "time event information:" << std::string(43, '-') << "\n";
  for (TmEvt& e : Events) {
    e.TexInfo(part);
    out << part;
  }
  out << "output files information:" << std::string(41, '-') << "\n";
  for (OutCtr& o : Outputs) {
    o.TexInfo(part);
    out << part;
  }
  text += out.str();
}

// Names the columns of one output, counting from 2 because column 1 is the time. In a spread run
// the two synapse cases call the collective ListedEntries, so every process has to come through
// here, even one whose text is dropped.
template <class Out>
void NetSimGnl2::WriteLegend(Out& out, const OutCtr& o) {
  switch (o.TypeCode) {
    case OutType::MemPot: {
      out << "1:Time";
      uint32_t col = 2;
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) { out << " " << col++ << ":NID=" << n; });
      out << "\n";
      break;
    }
    case OutType::FiringRate:
      out << "FiringRateWinodw=" << o.RateWindow << "ms PrintStep=" << o.PrintStep << "ms\n" << "1:Time";
      if (o.Flags & OutFlag::SumAllPopulation)
        out << "2:total firing rate";
      else
        for (size_t i = 0; i < o.Populations.size(); ++i) out << " " << i + 2 << ":NID=" << i;
      out << "\n";
      break;
    case OutType::GatingVariable: {
      out << "1:Time ";
      uint32_t col = 2;
      // The legend collects its entries into Scratch and leaves Gathered alone, which holds the
      // entries of the current step's records.
      ListedEntries(o, Scratch);
      for (const ListedEntry& e : Scratch) {
        if (e.Kind < FastKind::Count) {
          out << col++ << ":NID=" << e.Pre << "_PosID=" << e.PosID << FastSuffixSt[e.Kind];
        } else {
          // An NMDA entry fills two columns, xt then st, just as the record writes them. If col is
          // 5, these are columns 5 and 6 and the next entry starts at 7.
          out << col << ":NID=" << e.Pre << "_PosID=" << e.PosID << "_NMDA_xt ";
          out << col + 1 << ":NID=" << e.Pre << "_PosID=" << e.PosID << "_NMDA_st ";
          col += 2;
        }
      }
      break;
    }
    case OutType::IsynSeparatedSum: {
      out << "1:Time";
      uint32_t col = 2;
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        // Five columns per neuron: the first listed neuron has 2 to 6, the second 7 to 11. The
        // order of the names has to follow the order of the arrays in MemVar.Isyn.
        out << " NID=" << n << " " << col << ":AMPA " << " " << col + 1 << ":GABA " << " " << col + 2 << ":NMDA "
            << " " << col + 3 << ":ACH " << " " << col + 4 << ":GCL ";
        col += 5;
      });
      out << "\n";
      break;
    }
    case OutType::SynapticWeight: {
      out << "1:Time ";
      uint32_t col = 2;
      ListedEntries(o, Scratch);
      for (const ListedEntry& e : Scratch)
        out << col++ << ":PreNID=" << e.Pre << "_PosID=" << e.PosID
            << (e.Kind < FastKind::Count ? FastSuffixW[e.Kind] : "_NMDA ");
      break;
    }
    default:
      break;
  }
}

namespace {

// Each list below is written as a header and a body of the entries whose targets lie in
// [lo, hi); at is the place of the body's first entry in the whole list, which sets the
// line breaks. Spread over processes, each writes the bodies of its own targets.
template <class Rec>
std::pair<size_t, size_t> TargetSpan(const std::vector<Rec>& table, uint32_t begin, uint32_t end, uint32_t lo,
                                     uint32_t hi) {
  // Both binary searches need PosID ascending within [begin, end). The result is a pair of places
  // in the whole table, not relative to begin: targets 1, 3, 3, 6 with begin 0, lo 3 and hi 6 give
  // {1, 3}.
  auto key = [](const Rec& e, uint32_t n) { return e.PosID < n; };
  const size_t a = static_cast<size_t>(std::lower_bound(table.begin() + begin, table.begin() + end, lo, key) - table.begin());
  const size_t b = static_cast<size_t>(std::lower_bound(table.begin() + begin, table.begin() + end, hi, key) - table.begin());
  return {a, b};
}

template <class Out, class Rec>
void SynListBody(Out& out, const std::vector<Rec>& table, uint32_t begin, uint32_t end, uint32_t lo, uint32_t hi,
                 size_t at) {
  const auto [a, b] = TargetSpan(table, begin, end, lo, hi);
  for (size_t j = a; j < b; ++j, ++at) {
    out << ";" << table[j].PreID << "," << table[j].PosID << "," << table[j].g;
    // The break follows the entry whose place is a multiple of ten, so a list starting at 0 has
    // one entry on its first line and ten on each full line after it. A body started with the
    // wrong place would still list the right synapses but break its lines elsewhere.
    if (at % 10 == 0) out << "\n";
  }
}

template <class Out>
void SynListHead(Out& out, const char* name, uint64_t count) {
  // No separator after the count, since each entry of SynListBody brings its own leading
  // semicolon. PSynListHead ends with one instead, because its entries have theirs behind them.
  out << name << ":Num;PreID,PosID,g;PreID,PosID,g...\n" << name << ":" << count;
}

template <class Out, class Rec>
void WriteSynList(Out& out, const char* name, const std::vector<Rec>& table, uint32_t begin, uint32_t end) {
  if (end <= begin) return;
  SynListHead(out, name, end - begin);
  // The place passed is begin, not 0, so breaks follow the position in the shared table: a list
  // starting at place 7 has its first break after its fourth entry, place 10. SpreadSynapses has
  // to reproduce this with its running place.
  SynListBody(out, table, begin, end, 0, UINT32_MAX, begin);
  out << "\n";
}

template <class Out>
void PSynListHead(Out& out, const char* name, uint64_t count) {
  out << name << ":" << name << "size;PreID,PosID,g;PreID,PosID,g...\n" << name << ":" << count << ";";
}

template <class Table>
size_t PSynListCount(const Table& table, uint32_t lo, uint32_t hi) {
  size_t n = 0;
  // A run's last slot is inclusive, hence the + 1: first 4 and last 6 make three synapses. All
  // slots of a run share the target SlotPos[r], so a run counts as a whole or not at all.
  for (size_t r = 0; r < table.SlotRuns.size(); ++r)
    if (table.SlotPos[r] >= lo && table.SlotPos[r] < hi) n += table.SlotRuns[r].last - table.SlotRuns[r].first + 1;
  return n;
}

template <class Out, class Table>
void PSynListBody(Out& out, const Table& table, uint32_t lo, uint32_t hi, size_t at) {
  for (size_t r = 0; r < table.SlotRuns.size(); ++r) {
    if (table.SlotPos[r] < lo || table.SlotPos[r] >= hi) continue;
    for (uint32_t j = table.SlotRuns[r].first; j <= table.SlotRuns[r].last; ++j, ++at) {
      // Slots holds indices into Recs. The source and weight come from the record, while the
      // target comes from the run.
      const auto& rec = table.Recs[table.Slots[j]];
      out << rec.PreID << "," << table.SlotPos[r] << "," << rec.g << ";";
      if (at % 10 == 0) out << "\n";
    }
  }
}

template <class Out, class Table>
void WritePSynList(Out& out, const char* name, const Table& table) {
  if (table.Slots.empty()) return;
  PSynListHead(out, name, table.Slots.size());
  PSynListBody(out, table, 0, UINT32_MAX, 0);
  out << "\n";
}

// The same list from the event-driven step's rows, which are kept by source: the
// targets are taken in chunks, and each chunk's records are ordered by a counting sort,
// so the by-target order never exists for the whole table at once.
// Spread over processes: one list of the log, every process's bodies gathered on the
// writer, which writes them in neuron order (population by population, each in process
// order); the header comes first, with the count of the whole list. at is the place of
// the list's first entry; returns the count (0: the list is left out, as it is empty).
template <class Out, class Head, class Count, class Body>
uint64_t SpreadList(Out& out, const std::vector<EqsGnl2::NeuRange>& parts, size_t at, Head&& head, Count&& count,
                    Body&& body) {
  // parts is laid out process by process with the same number of populations for each, so the
  // range of process r and population p is parts[r * pops + p]. The gathered counts and sizes use
  // the same index.
  const size_t procs = static_cast<size_t>(Distributed::Size()), me = static_cast<size_t>(Distributed::Rank());
  const size_t pops = parts.size() / procs;
  std::vector<uint64_t> mine(pops), counts, sizes;
  for (size_t p = 0; p < pops; ++p) mine[p] = count(parts[me * pops + p].First, parts[me * pops + p].Last);
  Distributed::AllGatherFixed(mine.data(), pops, counts);
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  // The decision rests on the counts that all processes share, so they all leave here together and
  // none is left waiting in a later gather.
  if (total == 0) return 0;
  std::string text;
  std::vector<uint64_t> pieces(pops);
  size_t before = at;  // entries of the whole list ahead of this part
  for (size_t p = 0; p < pops; ++p) {
    // With at 0 and counts {3, 1} on process 0 and {2, 4} on process 1, population 1 begins at
    // place 5, and process 1's part of it at 5 + 1 = 6. The body needs this place to break lines
    // where a single process would.
    size_t base = before;
    for (size_t r = 0; r < me; ++r) base += counts[r * pops + p];
    for (size_t r = 0; r < procs; ++r) before += counts[r * pops + p];
    std::ostringstream piece;
    body(piece, parts[me * pops + p].First, parts[me * pops + p].Last, base);
    // The pieces are sent as one text per process, so their byte lengths go along separately;
    // without them the writer could not cut the text back into populations.
    pieces[p] = piece.str().size();
    text += piece.str();
  }
  Distributed::AllGatherFixed(pieces.data(), pops, sizes);
  std::string all;
  std::vector<size_t> from;
  Distributed::GatherBytes(text, all, from);
  // The others return the total as well, since the caller advances its running place by it and has
  // to reach the same value on every process.
  if (!Distributed::Writer()) return total;
  head(total);
  // start[r] is where the text of process r begins in the gathered text, the sum of the lengths
  // before it.
  std::vector<size_t> start(procs, 0);
  for (size_t r = 1; r < procs; ++r) start[r] = start[r - 1] + from[r - 1];
  for (size_t p = 0; p < pops; ++p)
    for (size_t r = 0; r < procs; ++r) {
      // Within a process's text the pieces lie by population, so those of the earlier populations
      // are skipped. The outer loop runs over populations, which turns process order into neuron
      // order.
      size_t off = start[r];
      for (size_t q = 0; q < p; ++q) off += sizes[r * pops + q];
      // In short pieces: the block writer takes short writes.
      for (size_t k = 0; k < sizes[r * pops + p]; k += 64)
        out << all.substr(off + k, std::min<size_t>(64, sizes[r * pops + p] - k));
    }
  out << "\n";
  return total;
}

size_t RowsCount(const PSynFastTable& table, uint32_t lo, uint32_t hi) {
  size_t n = 0;
  // Targets ascend only within a row, not over the whole table, so every one is tested; the
  // comparison adds 1 or 0.
  for (uint32_t t : table.RowTargets) n += t >= lo && t < hi;
  return n;
}

template <class Out>
void PSynRowsBody(Out& out, const PSynFastTable& table, uint32_t lo, uint32_t neurons, size_t slot) {
  // An empty RowStart must stop here, because size() - 1 would wrap around to a huge record count.
  // Here neurons is the end of the target range, exclusive, which is hi in a spread run and not
  // always the whole network.
  if (table.RowStart.empty()) return;
  const size_t records = table.RowStart.size() - 1;
  // Next target of every record still to be written; rows ascend, so each chunk starts
  // where the last one stopped.
  std::vector<size_t> cursor(records);
  for (size_t r = 0; r < records; ++r)
    cursor[r] = static_cast<size_t>(std::lower_bound(table.RowTargets.begin() + table.RowStart[r],
                                                     table.RowTargets.begin() + table.RowStart[r + 1], lo) -
                                    table.RowTargets.begin());
  // About a 32nd of the targets at a time: the chunk's order costs 4 bytes per synapse
  // of the chunk, a record's visit per chunk is cheap.
  const uint32_t chunk = std::max<uint32_t>(64, neurons / 32 + 1);
  // One element more than the chunk has targets, since the counts are stored one place up and the
  // last sum is the chunk's total.
  std::vector<size_t> start(static_cast<size_t>(chunk) + 1);
  std::vector<uint32_t> bucket;
  const uint32_t* rows = table.RowTargets.data();
  for (uint32_t n0 = lo; n0 < neurons;) {
    const uint32_t width = std::min(chunk, neurons - n0), n1 = n0 + width;
    std::fill(start.begin(), start.end(), 0);
    // The counting pass works on a copy of the cursor, because the filling pass below has to walk
    // the same targets again.
    for (size_t r = 0; r < records; ++r)
      for (size_t j = cursor[r], end = table.RowStart[r + 1]; j < end && rows[j] < n1; ++j) ++start[rows[j] - n0 + 1];
    // Counts become first places: targets with 2, 0 and 3 records give {0, 2, 2, 5}. Filling moves
    // each start to its target's end, leaving {2, 2, 5, 5}.
    for (uint32_t n = 0; n < width; ++n) start[n + 1] += start[n];
    bucket.resize(start[width]);
    // Here j is a reference, so the cursor moves on and the next chunk resumes there. Records are
    // taken in ascending order, so they stay ascending within each target.
    for (size_t r = 0; r < records; ++r)
      for (size_t& j = cursor[r], end = table.RowStart[r + 1]; j < end && rows[j] < n1; ++j)
        bucket[start[rows[j] - n0]++] = static_cast<uint32_t>(r);
    // start[n] now ends the records of target n0 + n.
    size_t b = 0;
    // b is not reset between targets: it runs through the bucket once, and a target without
    // records has an end equal to b and prints nothing.
    for (uint32_t n = 0; n < width; ++n)
      for (; b < start[n]; ++b, ++slot) {
        const SynFast2& rec = table.Recs[bucket[b]];
        out << rec.PreID << "," << n0 + n << "," << rec.g << ";";
        if (slot % 10 == 0) out << "\n";
      }
    n0 = n1;
  }
}

template <class Out>
void WritePSynRows(Out& out, const char* name, const PSynFastTable& table, uint32_t neurons) {
  const size_t total = table.RowTargets.size();
  if (total == 0) return;
  PSynListHead(out, name, total);
  PSynRowsBody(out, table, 0, neurons, 0);
  out << "\n";
}

// The per-source fast kinds are ordered by target (-literal) or kept as rows.
template <class Out>
void WritePSynFast(Out& out, const char* name, const PSynFastTable& table, uint32_t neurons) {
  // An empty Slots selects the row form. If the kind has no synapses at all, WritePSynRows finds
  // no targets and writes nothing either.
  if (table.Slots.empty())
    WritePSynRows(out, name, table, neurons);
  else
    WritePSynList(out, name, table);
}

}  // namespace

void NetSimGnl2::logDataWrite(const std::string& fileName) {
  if (!Writes) {
    // The others' parts of the log go to the writer.
    std::ostringstream none;
    // The text is thrown away, but the call must run: WriteLog contains collective gathers that
    // the writer would otherwise wait for.
    WriteLog(none);
    return;
  }
  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  {
    // The inner scope ends the block writer while the file is still open, before the close below.
    BlockText text(file);
    WriteLog(text);
  }
  file.close();
  // Checked after close, because buffered bytes may fail to reach the disk only at that point.
  WarnIfUnwritten(file, fileName);
}

template <class Out>
void NetSimGnl2::WriteLog(Out& out) {
  // The legends at the end depend on these orders: for a list without one, ForSource yields no
  // entries and the columns would be missing.
  BuildOutputOrders();
  std::string summary;
  SInfo(summary);
  out << summary << "\n";
  out << ((ModelFlags & ModelFlag::UserSeed) ? "User define random seed enable!\n" : "internal random seed enable!\n");
  out << "repeats=" << Repeats << ",each repeat random seed=";
  // One seed per repeat that runs.
  const size_t shown = std::min(RepSeeds.size(), static_cast<size_t>(std::max(Repeats, 0)));
  for (size_t r = 0; r < shown; ++r) out << " " << RepSeeds[r];
  out << "\n";
  // The summary-only log leaves out the lists of every neuron and synapse.
  if (!Reporter.NetworkLogSummary) {
    out << "\npopulation information:" << std::string(43, '-') << "\n";
    for (uint32_t i = 0; i < NeuNum; ++i) {
      const MemParGnl2& m = MemPar;
      const RcpParGnl2& r = RcpPar;
      // The flags are one value for the whole model, so the optional sections below appear for
      // every neuron or for none.
      const uint32_t act = ActCtr;
      out << std::string(43, '-') << "\n"
          << "neuron:" << i << "\n";
      out << "ActCtr=" << act << " Vth=" << m.Vth[i] << "mv"
          << " El=" << m.El[i] << "mv"
          << " g=" << m.g[i] << "uS"
          << " Cm=" << m.Cm[i] << "nF"
          << " Vreset=" << m.Vreset[i] << "mv"
          << " df=" << m.df[i] << " ef=" << m.ef[i] << " dVmax=" << m.dVmax[i] << "mv\n";
      out << "AMPA df=" << r.Df[FastKind::AMPA][i] << " Vrev=" << r.Vrev[RcpKind::AMPA][i] << "mV"
          << " GABA df=" << r.Df[FastKind::GABA][i] << " Vrev=" << r.Vrev[RcpKind::GABA][i] << "mV\n";
      out << "NMDA dfxt=" << r.dfxt[i] << " dfst=" << r.dfst[i] << " efst=" << r.efst[i]
          << " Vrev=" << r.Vrev[RcpKind::NMDA][i] << "mV"
          << " as=" << r.as[i] << " mg=" << r.mg[i] << "\n";
      out << "ACH df=" << r.Df[FastKind::ACH][i] << " Vrev=" << r.Vrev[RcpKind::ACH][i] << "mV"
          << " GCL df=" << r.Df[FastKind::GCL][i] << " Vrev=" << r.Vrev[RcpKind::GCL][i] << "mV\n";
      if (act & ModelFlag::LIF)
        out << "LIF:"
            << " RfPed=" << static_cast<float>(RefPar.RfPed[i]) * dt << "ms"
            << " SpiDy=" << static_cast<float>(RefPar.SpiDy[i]) * dt << "ms\n";
      if (act & ModelFlag::STP) {
        const StpParGnl2& s = StpPar;
        out << "STP:"
            << " pv=" << s.pv[i] << " dfD=" << s.dfD[i] << " efD=" << s.efD[i] << " aF=" << s.aF[i]
            << " dfF=" << s.dfF[i] << " efF=" << s.efF[i] << " aCap=" << s.aCap[i] << " dfCap=" << s.dfCap[i]
            << " aCar=" << s.aCar[i] << " dfCar=" << s.dfCar[i] << " efCar=" << s.efCar[i] << "\n";
      }
      if (act & ModelFlag::LTP) {
        const LtpParGnl2& l = LtpPar;
        out << "LTP:"
            << " df=" << l.df[i] << " SpiLPDy=" << l.SpiLPDy[i] << " PosISI=" << l.PosISI[i]
            << " NegISI=" << l.NegISI[i] << "\n";
      }
      const ExtGnl2& e = Ext;
      out << "noise parameters:"
          << "\n"
          << "Injection current:"
          << "mean=" << e.NoiseMean[i] << " stddev=" << e.NoiseStddev[i] << "\n";
      // Two index sets meet in these lines: the rate is looked up by ExtKind, the weight by
      // FastKind. NMDA is not a fast kind and has its weight in gExtNMDA.
      out << "Ext AMPA:prob=" << e.ExtRate[ExtKind::AMPA][i] << ",g=" << e.g[FastKind::AMPA][i] << "\n";
      out << "Ext GABA:prob=" << e.ExtRate[ExtKind::GABA][i] << ",g=" << e.g[FastKind::GABA][i] << "\n";
      out << "Ext Ach:prob=" << e.ExtRate[ExtKind::ACH][i] << ",g=" << e.g[FastKind::ACH][i] << "\n";
      out << "Ext GluCl:prob=" << e.ExtRate[ExtKind::GCL][i] << ",g=" << e.g[FastKind::GCL][i] << "\n";
      out << "Ext NMDA:prob=" << e.ExtRate[ExtKind::NMDA][i] << ",g=" << e.gExtNMDA[i] << "\n";
    }
    out << "\nsynapse connection information" << std::string(34, '-') << "\n";
    if (Spread) {
      SpreadSynapses(out);
    } else {
    // The four fast kinds are slices of one table, bounded by Begin and End, while NMDA and the
    // gap junctions each have a table of their own.
    WriteSynList(out, "SynAMPA1", SynFast1, FastIdx[FastKind::AMPA].Begin, FastIdx[FastKind::AMPA].End);
    WriteSynList(out, "SynGABA1", SynFast1, FastIdx[FastKind::GABA].Begin, FastIdx[FastKind::GABA].End);
    WriteSynList(out, "SynACH1", SynFast1, FastIdx[FastKind::ACH].Begin, FastIdx[FastKind::ACH].End);
    WriteSynList(out, "SynGCL1", SynFast1, FastIdx[FastKind::GCL].Begin, FastIdx[FastKind::GCL].End);
    WriteSynList(out, "SynNMDA1", SynNMDA1, 0, static_cast<uint32_t>(SynNMDA1.size()));
    WriteSynList(out, "SynCnd1", SynCnd1, 0, static_cast<uint32_t>(SynCnd1.size()));
    WritePSynFast(out, "PSynAMPA", PSynFast[FastKind::AMPA], NeuNum);
    WritePSynFast(out, "PSynGABA", PSynFast[FastKind::GABA], NeuNum);
    WritePSynList(out, "PSynNMDA", PSynNMDA);
    WritePSynFast(out, "PSynACH", PSynFast[FastKind::ACH], NeuNum);
    WritePSynFast(out, "PSynGCL", PSynFast[FastKind::GCL], NeuNum);
    WritePSynList(out, "PSynCnd", PSynCnd);
    }
  }
  std::string part;
  out << "\ntime event information:" << std::string(43, '-') << "\n";
  for (TmEvt& e : Events) {
    e.TexInfo(part);
    out << part;
  }
  out << "\noutput files information:" << std::string(41, '-') << "\n";
  for (OutCtr& o : Outputs) {
    o.TexInfo(part);
    out << part;
    WriteLegend(out, o);
    out << "\n";
  }
}

// Writes the lists in the order WriteLog uses on one process. Each SpreadList call is collective,
// so all processes must run through the same sequence, including lists that turn out empty.
template <class Out>
void NetSimGnl2::SpreadSynapses(Out& out) {
  // Gap junctions never run spread.
  const char* fastNames[FastKind::Count] = {"SynAMPA1", "SynGABA1", "SynACH1", "SynGCL1"};
  size_t at = 0;  // the fast lists follow each other in one table
  for (int k = 0; k < FastKind::Count; ++k) {
    const SynListIdx& idx = FastIdx[k];
    // Adding the returned total moves the place to the start of the next kind; an empty kind
    // returns 0 and leaves it unchanged.
    at += SpreadList(
        out, Parts, at, [&](uint64_t n) { SynListHead(out, fastNames[k], n); },
        [&](uint32_t lo, uint32_t hi) {
          const auto span = TargetSpan(SynFast1, idx.Begin, idx.End, lo, hi);
          return span.second - span.first;
        },
        [&](std::ostream& o, uint32_t lo, uint32_t hi, size_t base) { SynListBody(o, SynFast1, idx.Begin, idx.End, lo, hi, base); });
  }
  const uint32_t nmda = static_cast<uint32_t>(SynNMDA1.size());
  SpreadList(
      out, Parts, 0, [&](uint64_t n) { SynListHead(out, "SynNMDA1", n); },
      [&](uint32_t lo, uint32_t hi) {
        const auto span = TargetSpan(SynNMDA1, 0, nmda, lo, hi);
        return span.second - span.first;
      },
      [&](std::ostream& o, uint32_t lo, uint32_t hi, size_t base) { SynListBody(o, SynNMDA1, 0, nmda, lo, hi, base); });
  // Count and body read only RowStart and RowTargets, so the fast per-source tables must be in row
  // form in a spread run; there is no choice by Slots as in WritePSynFast.
  auto rows = [&](const char* name, const PSynFastTable& t) {
    SpreadList(
        out, Parts, 0, [&](uint64_t n) { PSynListHead(out, name, n); },
        [&](uint32_t lo, uint32_t hi) { return RowsCount(t, lo, hi); },
        [&](std::ostream& o, uint32_t lo, uint32_t hi, size_t base) { PSynRowsBody(o, t, lo, hi, base); });
  };
  rows("PSynAMPA", PSynFast[FastKind::AMPA]);
  rows("PSynGABA", PSynFast[FastKind::GABA]);
  SpreadList(
      out, Parts, 0, [&](uint64_t n) { PSynListHead(out, "PSynNMDA", n); },
      [&](uint32_t lo, uint32_t hi) { return PSynListCount(PSynNMDA, lo, hi); },
      [&](std::ostream& o, uint32_t lo, uint32_t hi, size_t base) { PSynListBody(o, PSynNMDA, lo, hi, base); });
  rows("PSynACH", PSynFast[FastKind::ACH]);
  rows("PSynGCL", PSynFast[FastKind::GCL]);
}

// The template's body is in this source file, so other source files can link only against the
// stream types instantiated here.
template void NetSimGnl2::WriteLog(std::ostream& out);
template void NetSimGnl2::WriteLog(BlockText& out);
