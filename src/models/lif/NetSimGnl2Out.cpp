// Output records, summary and network log of the classical LIF simulator.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "models/lif/NetSimGnl2.h"

namespace {

const char* const FastSuffixSt[FastKind::Count] = {"_AMAP_st ", "_GABA_st ", "_ACH_st ", "_GCL_st "};
const char* const FastSuffixW[FastKind::Count] = {"_AMAP ", "_GABA ", "_ACH ", "_GCL "};

bool NeedsOrders(const OutCtr& o) {
  return o.TypeCode == OutType::GatingVariable || o.TypeCode == OutType::SynapticWeight;
}

}  // namespace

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
  if (!idx.PreBuilt) return;
  for (uint32_t q = idx.PreStart[n]; q < idx.PreStart[n + 1]; ++q) fn(idx.PreOrder[q]);
}

}  // namespace

void NetSimGnl2::BeginRecords() { BuildOutputOrders(); }

void NetSimGnl2::ModelRecord(OutCtr& o, std::ofstream& out) {
  const bool align = (o.Flags & OutFlag::Align) != 0;
  switch (o.TypeCode) {
    case OutType::GatingVariable:
      WriteTime(OutBuf);
      OutBuf << ' ';
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        for (const SynListIdx& idx : FastIdx) ForSource(idx, n, [&](uint32_t j) { OutBuf << SynFast1[j].s << ' '; });
        ForSource(NMDAIdx, n, [&](uint32_t j) { OutBuf << SynNMDA1[j].xt << ' ' << SynNMDA1[j].st << ' '; });
      });
      OutBuf << '\n';
      OutBuf.WriteTo(out);
      break;
    case OutType::IsynSeparatedSum:
      WriteTime(OutBuf);
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        for (const FloatArray& isyn : MemVar.Isyn) OutBuf << ' ' << 1e-12 * static_cast<double>(isyn[n]);
      });
      OutBuf << '\n';
      OutBuf.WriteTo(out);
      break;
    case OutType::SynapticWeight: {
      if (!PrintStepDue(o)) break;
      WriteTime(OutBuf);
      OutBuf << ' ';
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        for (const SynListIdx& idx : FastIdx) ForSource(idx, n, [&](uint32_t j) { OutBuf << SynFast1[j].g << ' '; });
        ForSource(NMDAIdx, n, [&](uint32_t j) { OutBuf << SynNMDA1[j].g << ' '; });
      });
      OutBuf << '\n';
      OutBuf.WriteTo(out);
      break;
    }
    case OutType::DeltaMemPotLimit:
      ForListed(o, [&](uint32_t pos, uint32_t n, uint32_t) {
        const uint32_t id = (align ? pos : n) + 1;
        if (MemVar.Flags[n] & SpkBit::ClipHigh) {
          WriteTime(OutBuf);
          OutBuf << ' ' << id << '\n';
        } else if (MemVar.Flags[n] & SpkBit::ClipLow) {
          WriteTime(OutBuf);
          OutBuf << " -" << id << '\n';
        }
      });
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
  SInfo(text);
  std::string part;
  std::ostringstream out;
  out << "\npopulation information:" << std::string(43, '-') << "\n";
  // A neuron has no text of its own.
  NeuronGnl2 neuron;
  for (uint32_t i = 0; i < NeuNum; ++i) {
    out << "neuron:" << i << "\n";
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
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        for (int k = 0; k < FastKind::Count; ++k)
          ForSource(FastIdx[k], n, [&](uint32_t j) {
            out << col++ << ":NID=" << n << "_PosID=" << SynFast1[j].PosID << FastSuffixSt[k];
          });
        ForSource(NMDAIdx, n, [&](uint32_t j) {
          out << col << ":NID=" << n << "_PosID=" << SynNMDA1[j].PosID << "_NMDA_xt ";
          out << col + 1 << ":NID=" << n << "_PosID=" << SynNMDA1[j].PosID << "_NMDA_st ";
          col += 2;
        });
      });
      break;
    }
    case OutType::IsynSeparatedSum: {
      out << "1:Time";
      uint32_t col = 2;
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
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
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        for (int k = 0; k < FastKind::Count; ++k)
          ForSource(FastIdx[k], n, [&](uint32_t j) {
            out << col++ << ":PreNID=" << n << "_PosID=" << SynFast1[j].PosID << FastSuffixW[k];
          });
        ForSource(NMDAIdx, n, [&](uint32_t j) {
          out << col++ << ":PreNID=" << n << "_PosID=" << SynNMDA1[j].PosID << "_NMDA ";
        });
      });
      break;
    }
    default:
      break;
  }
}

namespace {

template <class Out, class Rec>
void WriteSynList(Out& out, const char* name, const std::vector<Rec>& table, uint32_t begin, uint32_t end) {
  if (end <= begin) return;
  out << name << ":Num;PreID,PosID,g;PreID,PosID,g...\n" << name << ":" << end - begin;
  for (uint32_t j = begin; j < end; ++j) {
    out << ";" << table[j].PreID << "," << table[j].PosID << "," << table[j].g;
    if (j % 10 == 0) out << "\n";
  }
  out << "\n";
}

template <class Out, class Table>
void WritePSynList(Out& out, const char* name, const Table& table) {
  if (table.Slots.empty()) return;
  out << name << ":" << name << "size;PreID,PosID,g;PreID,PosID,g...\n" << name << ":" << table.Slots.size() << ";";
  for (size_t r = 0; r < table.SlotRuns.size(); ++r)
    for (uint32_t j = table.SlotRuns[r].first; j <= table.SlotRuns[r].last; ++j) {
      const auto& rec = table.Recs[table.Slots[j]];
      out << rec.PreID << "," << table.SlotPos[r] << "," << rec.g << ";";
      if (j % 10 == 0) out << "\n";
    }
  out << "\n";
}

// The same list from the event-driven step's rows, which are kept by source: the
// targets are taken in chunks, and each chunk's records are ordered by a counting sort,
// so the by-target order never exists for the whole table at once.
template <class Out>
void WritePSynRows(Out& out, const char* name, const PSynFastTable& table, uint32_t neurons) {
  const size_t total = table.RowTargets.size();
  if (total == 0) return;
  out << name << ":" << name << "size;PreID,PosID,g;PreID,PosID,g...\n" << name << ":" << total << ";";
  const size_t records = table.RowStart.size() - 1;
  // Next target of every record still to be written; rows ascend, so each chunk starts
  // where the last one stopped.
  std::vector<size_t> cursor(table.RowStart.begin(), table.RowStart.end() - 1);
  // About a 32nd of the targets at a time: the chunk's order costs 4 bytes per synapse
  // of the chunk, a record's visit per chunk is cheap.
  const uint32_t chunk = std::max<uint32_t>(64, neurons / 32 + 1);
  std::vector<size_t> start(static_cast<size_t>(chunk) + 1);
  std::vector<uint32_t> bucket;
  const uint32_t* rows = table.RowTargets.data();
  size_t slot = 0;
  for (uint32_t n0 = 0; n0 < neurons;) {
    const uint32_t width = std::min(chunk, neurons - n0), n1 = n0 + width;
    std::fill(start.begin(), start.end(), 0);
    for (size_t r = 0; r < records; ++r)
      for (size_t j = cursor[r], end = table.RowStart[r + 1]; j < end && rows[j] < n1; ++j) ++start[rows[j] - n0 + 1];
    for (uint32_t n = 0; n < width; ++n) start[n + 1] += start[n];
    bucket.resize(start[width]);
    for (size_t r = 0; r < records; ++r)
      for (size_t& j = cursor[r], end = table.RowStart[r + 1]; j < end && rows[j] < n1; ++j)
        bucket[start[rows[j] - n0]++] = static_cast<uint32_t>(r);
    // start[n] now ends the records of target n0 + n.
    size_t b = 0;
    for (uint32_t n = 0; n < width; ++n)
      for (; b < start[n]; ++b, ++slot) {
        const SynFast2& rec = table.Recs[bucket[b]];
        out << rec.PreID << "," << n0 + n << "," << rec.g << ";";
        if (slot % 10 == 0) out << "\n";
      }
    n0 = n1;
  }
  out << "\n";
}

// The per-source fast kinds are ordered by target (-literal) or kept as rows.
template <class Out>
void WritePSynFast(Out& out, const char* name, const PSynFastTable& table, uint32_t neurons) {
  if (table.Slots.empty())
    WritePSynRows(out, name, table, neurons);
  else
    WritePSynList(out, name, table);
}

}  // namespace

void NetSimGnl2::logDataWrite(const std::string& fileName) {
  std::ofstream file(fileName, std::ios::out | std::ios::trunc);
  {
    BlockText text(file);
    WriteLog(text);
  }
  file.close();
  WarnIfUnwritten(file, fileName);
}

template <class Out>
void NetSimGnl2::WriteLog(Out& out) {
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
      out << "Ext AMPA:prob=" << e.ExtRate[ExtKind::AMPA][i] << ",g=" << e.g[FastKind::AMPA][i] << "\n";
      out << "Ext GABA:prob=" << e.ExtRate[ExtKind::GABA][i] << ",g=" << e.g[FastKind::GABA][i] << "\n";
      out << "Ext Ach:prob=" << e.ExtRate[ExtKind::ACH][i] << ",g=" << e.g[FastKind::ACH][i] << "\n";
      out << "Ext GluCl:prob=" << e.ExtRate[ExtKind::GCL][i] << ",g=" << e.g[FastKind::GCL][i] << "\n";
      out << "Ext NMDA:prob=" << e.ExtRate[ExtKind::NMDA][i] << ",g=" << e.gExtNMDA[i] << "\n";
    }
    out << "\nsynapse connection information" << std::string(34, '-') << "\n";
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

template void NetSimGnl2::WriteLog(std::ostream& out);
template void NetSimGnl2::WriteLog(BlockText& out);
