// Output records, headers, summary and network log of the general simulator.
#include <fstream>
#include <sstream>

#include "core/Interrupt.h"
#include "models/gnl/NetSimGnl.h"

// Writes one line per call: the time, then the values of each listed neuron. The order of the
// table loops has to match the loops in Header, or the numbered columns name the wrong values.
void NetSimGnl::ModelRecord(OutCtr& o, std::ofstream& out) {
  switch (o.TypeCode) {
      case OutType::GatingVariable:
        WriteTime(OutBuf);
        ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
          const SynTablesGnl& nu = State.Syn[n];
          // Fast gates sit in one shared array and the synapses hold indexes into it, while the
          // slow variables x and s are stored in the entry. A group has one set of gates for all
          // its targets, so it prints as many values as a single synapse. Two single fast synapses
          // and one glutamate group make 2 + 3 = 5 values.
          const float* gate = State.FastGate.data();
          for (const FstEntry& e : nu.SynFst1) OutBuf << ' ' << gate[e.Gate];
          for (const SloEntry& e : nu.SynSlo1) OutBuf << ' ' << e.x << ' ' << e.s;
          for (const GluEntry& e : nu.SynGlu1) OutBuf << ' ' << gate[e.FastGate] << ' ' << e.x << ' ' << e.s;
          for (const FstGroup& e : nu.SynFst) OutBuf << ' ' << gate[e.Gate];
          for (const SloGroup& e : nu.SynSlo) OutBuf << ' ' << e.x << ' ' << e.s;
          for (const GluGroup& e : nu.SynGlu) OutBuf << ' ' << gate[e.FastGate] << ' ' << e.x << ' ' << e.s;
        });
        OutBuf << '\n';
        OutBuf.WriteTo(out);
        break;
      case OutType::IsynSeparatedSum:
        WriteTime(OutBuf);
        ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
          // Header reserves five columns per neuron, named AMPA, GABA, NMDA, ACH and GCL, so the
          // number and order of the Isyn arrays have to agree with it.
          for (const GnlFloats& v : State.MemVar.Isyn) OutBuf << ' ' << 1e-12 * static_cast<double>(v[n]);
        });
        OutBuf << '\n';
        OutBuf.WriteTo(out);
        break;
      case OutType::SynapticWeight: {
        // Between print steps nothing is written, not even the time.
        if (!PrintStepDue(o)) break;
        WriteTime(OutBuf);
        ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
          const SynTablesGnl& nu = State.Syn[n];
          const bool ltp = (State.ActCtr & ModelFlag::LTP) != 0;
          for (const FstEntry& e : nu.SynFst1) OutBuf << ' ' << e.g;
          for (const SloEntry& e : nu.SynSlo1) OutBuf << ' ' << e.g;
          for (const GluEntry& e : nu.SynGlu1) OutBuf << ' ' << e.gFast << ' ' << e.gSlow;
          auto list = [&](const std::vector<float>& g) {
            // Prints each target's weight with LTP and the shared one without: a group of 3
            // targets gives 3 values or 1. The minimum keeps an empty vector from being read.
            for (size_t m = 0; m < (ltp ? g.size() : std::min<size_t>(g.size(), 1)); ++m) OutBuf << ' ' << g[m];
          };
          for (const FstGroup& e : nu.SynFst) list(e.g);
          for (const SloGroup& e : nu.SynSlo) list(e.g);
          for (const GluGroup& e : nu.SynGlu) {
            if (ltp) {
              // Fast and slow weights alternate per target, as the header names them. BuildTables
              // gives both vectors the same length, so one bound serves for both.
              for (size_t m = 0; m < e.gFast.size(); ++m) OutBuf << ' ' << e.gFast[m] << ' ' << e.gSlow[m];
            } else if (!e.gFast.empty()) {
              OutBuf << ' ' << e.gFast[0] << ' ' << e.gSlow[0];
            }
          }
        });
        OutBuf << '\n';
        OutBuf.WriteTo(out);
        break;
      }
      default:
        break;
  }
}

// Replaces text with the column names of the output, numbered from 2 because the time is column 1.
// Types without a case leave it empty, which logDataWrite takes as no header.
void NetSimGnl::Header(std::string& text, const OutCtr& o) {
  std::ostringstream out;
  uint32_t col = 2;
  switch (o.TypeCode) {
    case OutType::MemPot:
      out << "1:Time";
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) { out << " " << col++ << ":NID=" << n; });
      break;
    case OutType::FiringRate:
      out << "FiringRateWinodw=" << o.RateWindow << "ms PrintStep=" << o.PrintStep << "ms\n"
          << "1:Time";
      if (o.Flags & OutFlag::SumAllPopulation)
        out << "2:total firing rate";
      else
        for (size_t j = 0; j < o.Populations.size(); ++j) out << " " << j + 2 << ":NID=" << j;
      break;
    case OutType::GatingVariable:
      out << "1:Time";
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        const SynTablesGnl& nu = State.Syn[n];
        out << " NID=" << n;
        auto fst = [&](size_t k) { out << " " << col++ << ":stFast=" << k; };
        // A slow synapse takes two columns, x and then s, so col moves on by 2 after both are
        // named. The index k starts again in each table, so names can repeat within a neuron and
        // the column number tells them apart.
        auto slo = [&](size_t k) {
          out << " " << col << ":xtSlow=" << k << " " << col + 1 << ":stSlow=" << k;
          col += 2;
        };
        for (size_t k = 0; k < nu.SynFst1.size(); ++k) fst(k);
        for (size_t k = 0; k < nu.SynSlo1.size(); ++k) slo(k);
        for (size_t k = 0; k < nu.SynGlu1.size(); ++k) {
          fst(k);
          slo(k);
        }
        for (size_t k = 0; k < nu.SynFst.size(); ++k) fst(k);
        for (size_t k = 0; k < nu.SynSlo.size(); ++k) slo(k);
        for (size_t k = 0; k < nu.SynGlu.size(); ++k) {
          fst(k);
          slo(k);
        }
      });
      break;
    case OutType::IsynSeparatedSum:
      out << "1:Time";
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        out << " NID=" << n << " " << col << ":AMPA "
            << " " << col + 1 << ":GABA "
            << " " << col + 2 << ":NMDA "
            << " " << col + 3 << ":ACH "
            << " " << col + 4 << ":GCL ";
        // Moves past the five currents: the first listed neuron has columns 2 to 6, the second 7
        // to 11.
        col += 5;
      });
      break;
    case OutType::SynapticWeight:
      out << "PrintStep=" << o.PrintStep << "ms\n"
          << "1:Time";
      ForListed(o, [&](uint32_t, uint32_t n, uint32_t) {
        const SynTablesGnl& nu = State.Syn[n];
        const bool ltp = (State.ActCtr & ModelFlag::LTP) != 0;
        out << " NID=" << n;
        auto fast = [&](size_t k) { out << " " << col++ << ":gFast=" << k; };
        auto slow = [&](size_t k) { out << " " << col++ << ":gSlow=" << k; };
        for (size_t k = 0; k < nu.SynFst1.size(); ++k) fast(k);
        for (size_t k = 0; k < nu.SynSlo1.size(); ++k) slow(k);
        for (size_t k = 0; k < nu.SynGlu1.size(); ++k) {
          fast(k);
          slow(k);
        }
        // Without LTP a group stores one shared weight, hence one column for each group, or two
        // for glutamate.
        if (!ltp) {
          for (size_t k = 0; k < nu.SynFst.size(); ++k) fast(k);
          for (size_t k = 0; k < nu.SynSlo.size(); ++k) slow(k);
          for (size_t k = 0; k < nu.SynGlu.size(); ++k) {
            fast(k);
            slow(k);
          }
          // Leaves the callback for this neuron; the next listed neuron still gets its columns.
          return;
        }
        // With LTP each target has its own column, after a marker that names the group and takes
        // no number. A first group of 3 targets starting at column 2 reads "SynFast:0 2:gFast=0
        // 3:gFast=1 4:gFast=2".
        for (size_t k = 0; k < nu.SynFst.size(); ++k) {
          out << " SynFast:" << k;
          for (size_t m = 0; m < nu.SynFst[k].PosID.size(); ++m) fast(m);
        }
        for (size_t k = 0; k < nu.SynSlo.size(); ++k) {
          out << " SynSlow:" << k;
          for (size_t m = 0; m < nu.SynSlo[k].PosID.size(); ++m) slow(m);
        }
        for (size_t k = 0; k < nu.SynGlu.size(); ++k) {
          out << " SynGlut:" << k;
          for (size_t m = 0; m < nu.SynGlu[k].PosID.size(); ++m) {
            fast(m);
            slow(m);
          }
        }
      });
      break;
    default:
      break;
  }
  text = out.str();
}

// The solver name depends on PrepareRun and the totals on SetPp, so both should have run before.
// Any solver number other than 0 and 2 is reported as moderate.
void NetSimGnl::SInfo(std::string& text) {
  std::ostringstream out;
  const char* name = Solver == 0 ? "accurate" : Solver == 2 ? "rough" : "moderate";
  out << "\nsolver:" << name << ", time step:" << NetSim::Dt << ", total neurons=" << TotalNeurons
      << ", total synapses=" << TotalSynapses << ", total receptors=" << TotalReceptors << "\n";
  text = out.str();
}

// Collects the whole report in memory, every neuron included, whereas logDataWrite streams its
// version to a file.
void NetSimGnl::TexInfo(std::string& text) {
  std::string part;
  SInfo(part);
  std::ostringstream out;
  out << part << "\n"
      << "population information:-------------------------------------------\n";
  for (uint32_t i = 0; i < TotalNeurons; ++i) {
    State.TexInfo(i, part);
    out << "neuron:" << i << "\n" << part;
  }
  out << "time event information:-------------------------------------------\n";
  for (TmEvt& e : Events) {
    e.TexInfo(part);
    out << part;
  }
  out << "output files information:-----------------------------------------\n";
  for (OutCtr& o : Outputs) {
    o.TexInfo(part);
    out << part;
  }
  text = out.str();
}

// Writes piece by piece and lets the stream carry any failure: once it has failed, later writes do
// nothing and the check at the end reports it.
void NetSimGnl::logDataWrite(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  std::string part;
  SInfo(part);
  out << part << "\n";
  out << ((ModelFlags & ModelFlag::UserSeed) ? "User define random seed enable!\n" : "internal random seed enable!\n");
  // The summary-only log leaves out the report of every neuron.
  if (!Reporter.NetworkLogSummary) {
    out << "\npopulation information:-------------------------------------------\n";
    for (uint32_t i = 0; i < TotalNeurons; ++i) {
      // A stop request leaves the log unfinished, and so removed.
      if (Interrupt::Requested()) out.setstate(std::ios::badbit);
      // Catches a failed write as well as a stop request. The flush after each neuron brings a
      // write error to light by the next round, instead of after formatting the entire network.
      if (!out) break;
      State.TexInfo(i, part);
      out << "-------------------------------------------\n"
          << "neuron:" << i << "\n"
          << part << std::flush;
    }
  }
  out << "\ntime event information:-------------------------------------------\n";
  for (TmEvt& e : Events) {
    e.TexInfo(part);
    out << part << std::flush;
  }
  out << "\noutput files information:-----------------------------------------\n";
  for (OutCtr& o : Outputs) {
    o.TexInfo(part);
    out << part;
    // Reuses part, which Header overwrites, so the output's own text has to be written before this
    // call.
    Header(part, o);
    if (!part.empty()) out << part << "\n";
    out << "\n" << std::flush;
  }
  // Closing before the check matters: data still buffered is written here, and a failure then sets
  // the stream's state for WarnIfUnwritten to see.
  out.close();
  WarnIfUnwritten(out, fileName);
}
