#include "models/gp4/NetSim_gp4.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "core/Interrupt.h"
#include "core/RateRing.h"

namespace {

constexpr float StepS = 1e-4f;  // fixed time step, s

// Processor seconds since `start`.
double ProcessorSeconds(std::clock_t start) { return static_cast<double>(std::clock() - start) / 1000000.0; }

}  // namespace

NetSim_gp4::NetSim_gp4() {
  CurTime = 0.0f;
  Repeat = 1;
}

// The pool's workers are joined by its own destructor, before the populations go.
NetSim_gp4::~NetSim_gp4() { Pool.reset(); }

void NetSim_gp4::SetPp(int, int) {
  const size_t count = ConfSta.size();
  SeedSource seeds = (ModelFlags & ModelFlag::UserSeed) ? SeedSource(static_cast<uint32_t>(UserSeed)) : SeedSource();
  const Neuron_gp4 prototype(seeds);
  FirstNeuron.assign(count, 0);
  Pops.assign(count, prototype);

  TotalNeurons = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t n = ConfSta[i].N > 0 ? static_cast<size_t>(ConfSta[i].N) : 0;
    Neuron_gp4& p = Pops[i];
    p.ExtAMPA.assign(n, RepVar1_gp());
    p.ExtGABA.assign(n, RepVar1_gp());
    p.ExtNMDA.assign(n, RepVar1_gp());
    p.Neus.assign(n, NeuVar());
    FirstNeuron[i] = TotalNeurons;
    TotalNeurons += static_cast<uint32_t>(n);
  }

  for (size_t i = 0; i < count && i < NeuPars.size(); ++i) {
    const NeuPar_stp& src = NeuPars[i];
    Neuron_gp4& p = Pops[i];
    p.Vth = 0.001f * src.Vth;
    p.El = 0.001f * src.El;
    p.g = src.Cm / src.Taum * 1e-6f;
    p.Cm = 1e-9f * src.Cm;
    p.Vreset = src.Vreset;
    p.RfPed = src.RfPed;
    p.SpiDy = src.SpiDy;
    for (const RepConf& r : ConfSta[i].Reps) {
      const float g = 1e-9f * r.MeanExtEff * r.MeanExtCon;
      const float tau = 0.001f * r.Tau, rev = 0.001f * r.RevPot, prob = StepS * r.FreqExt;
      switch (r.Code) {
        case ReceptorCode::AMPA: p.AMPA.g = g, p.AMPA.Tau = tau, p.AMPA.RevPot = rev, p.AMPAProb = prob; break;
        case ReceptorCode::GABA: p.GABA.g = g, p.GABA.Tau = tau, p.GABA.RevPot = rev, p.GABAProb = prob; break;
        case ReceptorCode::NMDA: p.NMDA.g = g, p.NMDA.TauS = tau, p.NMDA.RevPot = rev, p.NMDAProb = prob; break;
        default: break;
      }
    }
    p.SetSeed(seeds());
  }

  TotalSynapses = 0;
  TotalReceptors = 0;
  for (size_t i = 0; i < count; ++i) {
    std::cout << "setup network:" << static_cast<float>(i + 1) * 100.0f / static_cast<float>(count) << "%        \r"
              << std::flush;
    Neuron_gp4& p = Pops[i];
    std::vector<TarConf> tars = i < NeuPars.size() ? std::move(NeuPars[i].Tars) : std::vector<TarConf>();
    // One connection per distinct target, numbered in order of first appearance.
    std::map<int32_t, size_t> number;
    std::vector<size_t> conOf(tars.size());
    for (size_t t = 0; t < tars.size(); ++t) {
      auto [it, fresh] = number.emplace(tars[t].Target, p.Cons.size());
      if (fresh) {
        p.Cons.emplace_back();
        p.Cons.back().Links.assign(p.Neus.size(), Nlink());
      }
      conOf[t] = it->second;
    }
    TotalSynapses += static_cast<uint32_t>(p.Cons.size());
    TotalReceptors += 3 * static_cast<uint32_t>(p.Neus.size());
    for (size_t t = 0; t < tars.size(); ++t) {
      const TarConf& tar = tars[t];
      ConTab_gp2& c = p.Cons[conOf[t]];
      const float eff = 1e-9f * tar.MeanEff * tar.weight;
      if (tar.Target == static_cast<int32_t>(i)) {
        p.SelfSti = true;
        if (tar.Receptor == ReceptorCode::AMPA) p.AMPA.MeanG = eff;
        if (tar.Receptor == ReceptorCode::GABA) p.GABA.MeanG = eff;
        if (tar.Receptor == ReceptorCode::NMDA) p.NMDA.MeanG = eff;
      }
      c.Target = static_cast<uint32_t>(tar.Target);
      if (tar.Target >= 0 && static_cast<size_t>(tar.Target) < count)
        for (const RepConf& r : ConfSta[static_cast<size_t>(tar.Target)].Reps) {
          if (r.Code == ReceptorCode::AMPA) c.AMPA_tst = 0.001f * r.Tau;
          if (r.Code == ReceptorCode::GABA) c.GABA_tst = 0.001f * r.Tau;
          if (r.Code == ReceptorCode::NMDA) c.NMDA_tst = 0.001f * r.Tau;
        }
      switch (tar.Receptor) {
        case ReceptorCode::AMPA: c.AMPA = true, c.AMPA_MeanG = eff; break;
        case ReceptorCode::GABA: c.GABA = true, c.GABA_MeanG = eff; break;
        case ReceptorCode::NMDA: c.NMDA = true, c.NMDA_MeanG = eff; break;
        case ReceptorCode::GAP: c.GAP = true, c.GAP_MeanG = eff; break;
        default: break;
      }
    }
  }
  NeuPars.clear();
  NeuPars.shrink_to_fit();
  std::cout << "\n";
  Wiring.Build(Pops);
  SetOut();
}

void NetSim_gp4::SInfo(std::string& text) const {
  std::ostringstream out;
  out << "\nneuron model:LIF_GP4" << ", solver:" << Gp4Solver::Name(ThdSolver) << ", total neurons=" << TotalNeurons
      << ", total synapses=" << TotalSynapses << ", total receptors=" << TotalReceptors << ", time step=" << 0.0001
      << "\n";
  text = out.str();
}

void NetSim_gp4::TexInfo(std::string& text) {
  std::string part;
  SInfo(part);
  std::string report = part + "\n";
  report += "population information:" + std::string(43, '-') + "\n";
  for (size_t k = 0; k < Pops.size(); ++k) {
    Pops[k].TexInfo(part);
    report += "population:" + std::to_string(k) + "\n" + part;
  }
  report += "time event information:" + std::string(43, '-') + "\n";
  for (TmEvt& e : Events) {
    e.TexInfo(part);
    report += part;
  }
  report += "output files information:" + std::string(41, '-') + "\n";
  for (OutCtr& o : Outputs) {
    o.TexInfo(part);
    report += part;
  }
  text = report;
}

void NetSim_gp4::RunInit(int threads, int solver) {
  ThdInit(threads, solver, static_cast<uint32_t>(Pops.size()), Pops, Wiring);
  std::string text;
  SInfo(text);
  std::cout << text << "thread nember:" << threads << "\n"
            << "write log information to network.log , please wait!\n";
  TexInfo(text);
  std::ofstream log("network.log", std::ios::out | std::ios::trunc);
  log << text;
  log.close();
  WarnIfUnwritten(log, "network.log");
  std::cout << "start processing" << std::string(52, '-') << "\n";
}

int32_t NetSim_gp4::RunSteps() {
  const TmEvt* last = LastEvent();
  if (!last) return 0;
  const char* problem = nullptr;
  float steps = 0.0f;
  if (last->NoLimit) {
    problem = "the last event has the time NoLimit, but the LIF_GP4 model needs a finite run length";
  } else {
    steps = std::floor(last->Time / StepS);
    if (std::isnan(steps))
      problem = "the time of the last event is not a number, and the LIF_GP4 model needs a finite run length";
    else if (steps >= 2147483648.0f)
      problem = "the last event lies beyond the longest LIF_GP4 run (2147483647 steps of 0.1 ms)";
  }
  if (problem) {
    if (!RunLengthExplained) std::cerr << "kelvra: " << problem << "; the run is zero steps long\n";
    RunLengthExplained = true;
    return 0;
  }
  return steps > 0.0f ? static_cast<int32_t>(steps) : 0;
}

void NetSim_gp4::RepeatInit() {
  for (Neuron_gp4& p : Pops) p.VarInit();
  Wiring.ClearSlots();
  for (size_t i = 0; i < Pops.size() && i < ConfSta.size(); ++i) {
    Neuron_gp4& p = Pops[i];
    for (const RepConf& r : ConfSta[i].Reps) {
      if (r.Code == ReceptorCode::AMPA) p.AMPAProb = StepS * r.FreqExt;
      if (r.Code == ReceptorCode::GABA) p.GABAProb = StepS * r.FreqExt;
      if (r.Code == ReceptorCode::NMDA) p.NMDAProb = StepS * r.FreqExt;
    }
    p.Noise.Mean = 0.0f;
    p.Noise.StdDev = 0.0f;
  }
  if (Repeat > 1) {
    for (OutCtr& o : Outputs) std::fill(o.RateBuf.begin(), o.RateBuf.end(), 0u);
    EvtIdx = 0;
  }
}

void NetSim_gp4::Run() {
  const int32_t steps = RunSteps();
  RepeatInit();
  std::cout << "Iteration:" << Repeat << "\n";
  FileOpen();
  for (size_t i = 0; i < Outputs.size(); ++i)
    if (Outputs[i].TypeCode == OutType::GatingVariable) GatingHeader(Outputs[i], OutStreams[i]);
  std::cout << std::setprecision(4) << std::showpoint;

  const std::clock_t start = std::clock();
  StepCount = 0;
  while (StepCount < steps) {
    CurTime = static_cast<float>(StepCount) * StepS;
    DoEvt();
    if (StepCount % 1000 == 0)
      std::cout << "Expertment time=" << std::setw(4) << CurTime << "s " << "real time=" << std::setw(4)
                << ProcessorSeconds(start) << "s " << std::setw(4)
                << static_cast<float>(StepCount + 1) * 100.0f / static_cast<float>(steps) << "%             \r"
                << std::flush;
    StepPhases();
    FileOut();
    ++StepCount;
    if (Interrupt::Requested()) break;
  }
  std::cout << "Expertment time=" << CurTime << "s " << "real time=" << ProcessorSeconds(start) << "s "
            << "total steps:" << StepCount << "              \n"
            << "Expertment End!\n\n"
            << std::flush;
  FileClose();
}

void NetSim_gp4::DoEvt() {
  const float start = CurTime;
  for (size_t i = EvtIdx; i < Events.size(); ++i) {
    const TmEvt& e = Events[i];
    if (!InStep(e.Time, start, StepS)) continue;
    EvtIdx = static_cast<uint32_t>(i);
    if (e.Target >= Pops.size()) continue;
    Neuron_gp4& p = Pops[e.Target];
    if (e.Type == EventType::ChangeExtFreq) {
      switch (e.Receptor) {
        case ReceptorCode::AMPA: p.AMPAProb = StepS * e.Variable1; break;
        case ReceptorCode::GABA: p.GABAProb = StepS * e.Variable1; break;
        case ReceptorCode::NMDA: p.NMDAProb = StepS * e.Variable1; break;
        case ReceptorCode::Sine: p.Sin.SetPar(1e-10f, e.Variable1, 0.0f); break;
        default: break;
      }
    } else if (e.Type == EventType::CurrentInjec) {
      p.Noise.Mean = 1e-9f * e.Variable1;
      p.Noise.StdDev = 1e-9f * e.Variable2;
    }
  }
}

void NetSim_gp4::GatingHeader(const OutCtr& o, std::ostream& out) const {
  out << "output format:\n" << "time:1";
  uint64_t column = 2;
  for (uint32_t p : o.Populations) {
    if (p >= Pops.size()) continue;
    for (size_t n = 0; n < Pops[p].Neus.size(); ++n) {
      out << " Population=" << p << " NeuronID=" << n << " External_AMPA_st:" << column
          << " External_GABA_st:" << column + 1 << " External_NMDA_st:" << column + 2;
      column += 3;
      for (const Neuron_gp4& q : Pops)
        for (const ConTab_gp2& c : q.Cons) {
          if (c.Target != p || c.Links.empty()) continue;
          for (size_t l = 0; l < c.Links.size(); ++l) {
            if (c.AMPA) out << " AMAP_st:" << column++;
            if (c.GABA) out << " GABA_st:" << column++;
            if (c.NMDA) out << " NMDA_st:" << column++;
          }
        }
      out << ",";
    }
  }
  out << "\n";
}

void NetSim_gp4::GatingRecord(const OutCtr& o, std::ostream& out) const {
  out.precision(7);
  out << CurTime;
  out.precision(6);
  for (uint32_t p : o.Populations) {
    if (p >= Pops.size()) continue;
    const Neuron_gp4& pop = Pops[p];
    for (size_t n = 0; n < pop.Neus.size(); ++n) {
      // A blank opens each neuron's group, and each of its values has its own.
      out << " " << " " << pop.ExtAMPA[n].S << " " << pop.ExtGABA[n].S << " " << pop.ExtNMDA[n].S;
      for (const Neuron_gp4& q : Pops)
        for (const ConTab_gp2& c : q.Cons) {
          if (c.Target != p) continue;
          for (const Nlink& l : c.Links) {
            if (c.AMPA) out << " " << l.AMPA;
            if (c.GABA) out << " " << l.GABA;
            if (c.NMDA) out << " " << l.NMDA;
          }
        }
    }
  }
  out << "\n";
}

void NetSim_gp4::RateRecord(OutCtr& o, std::ostream& out) {
  RateRing ring(o);
  for (size_t k = 0; k < o.Populations.size(); ++k) {
    const uint32_t p = o.Populations[k];
    if (p >= Pops.size()) continue;
    uint32_t spikes = 0;
    for (const NeuVar& n : Pops[p].Neus) spikes += n.Spike ? 1u : 0u;
    ring.Count(k, spikes);
  }
  if (StepCount % 10 != 0) return;
  const int32_t ms = StepCount / 10;
  if (ms % o.PrintStep == 0) {
    out.precision(7);
    out << CurTime;
    out.precision(6);
    for (size_t k = 0; k < o.Populations.size(); ++k) {
      const uint32_t p = o.Populations[k];
      const uint32_t n = p < Pops.size() ? static_cast<uint32_t>(Pops[p].Neus.size()) : 0;
      out << " " << ring.Rate(k, n);
    }
    out << std::endl;
  }
  ring.Advance(static_cast<uint64_t>(ms));
}

void NetSim_gp4::FileOut() {
  for (size_t i = 0; i < Outputs.size(); ++i) {
    OutCtr& o = Outputs[i];
    std::ofstream& out = OutStreams[i];
    switch (o.TypeCode) {
      case OutType::MemPot:
        out.precision(7);
        out << CurTime;
        out.precision(6);
        for (uint32_t p : o.Populations)
          if (p < Pops.size())
            for (const NeuVar& n : Pops[p].Neus) out << " " << n.V;
        out << std::endl;
        break;
      case OutType::Spike:
        out.precision(7);
        for (uint32_t p : o.Populations)
          if (p < Pops.size())
            for (size_t n = 0; n < Pops[p].Neus.size(); ++n)
              if (Pops[p].Neus[n].Spike) out << CurTime << " " << FirstNeuron[p] + n << "\n";
        out.flush();
        break;
      case OutType::FiringRate: RateRecord(o, out); break;
      case OutType::GatingVariable: GatingRecord(o, out); break;
      default: break;
    }
  }
}
