/*
 * Turns the parsed configuration into populations in SI units and drives them step by step on a
 * pool of workers. SetPp has to run first: it fills Pops and their connection tables, from which
 * Wiring then plans the exchange between populations. PrepareRun gives each worker an integrator
 * pointing at the shared Pops and Wiring, plus a contiguous range of populations. RepeatInit puts
 * the state back for a repeat, and ApplyEvent changes input rates and noise while one runs. The
 * recording functions read the results straight from Pops, after Wiring has refreshed the link
 * values they print.
 */
#include "models/gp4/NetSim_gp4.h"

#include <cmath>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// Has to equal EqsLIF_gp4::H: rates and the run length are converted to steps with this value,
// while the integrators advance by H.
constexpr float StepS = 1e-4f;  // fixed time step, s

}  // namespace

NetSim_gp4::NetSim_gp4() {
  CurTime = 0.0f;
  Repeat = 1;
  // Time in seconds, events compared in seconds, every later event examined in every step;
  // records carry 7-digit times, and Align and SumAllPopulation have no effect.
  StepLength = StepS;
  EventTimeScale = 1.0f;
  EventScanStops = false;
  TimeScale = 1.0;
  TimeDigits = 7;
  StepsPerMs = 10;
  AlignFlag = false;
  SumAllFlag = false;
}

// The workers are joined before the populations go.
NetSim_gp4::~NetSim_gp4() { Runner.reset(); }

// Neither argument is used here; threads and solver take effect in PrepareRun. The call consumes
// Config.NeuPars, moving the target lists out and emptying the vector, so the network can be built
// only once from a loaded configuration.
void NetSim_gp4::SetPp(int, int) {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  std::vector<NeuPar_stp>& NeuPars = Config.NeuPars;
  const size_t count = ConfSta.size();
  // Populations draw their seeds from this one source in index order, so with a user seed the
  // order of the draws is part of what makes a run repeatable.
  SeedSource seeds = (ModelFlags & ModelFlag::UserSeed) ? SeedSource(static_cast<uint32_t>(UserSeed)) : SeedSource();
  const Neuron_gp4 prototype(seeds);
  NumberNeurons();
  Pops.assign(count, prototype);
  for (size_t i = 0; i < count; ++i) {
    const size_t n = PopNeurons[i];
    Neuron_gp4& p = Pops[i];
    p.ExtAMPA.assign(n, RepVar1_gp());
    p.ExtGABA.assign(n, RepVar1_gp());
    p.ExtNMDA.assign(n, RepVar1_gp());
    p.Neus.assign(n, NeuVar());
  }

  for (size_t i = 0; i < count && i < NeuPars.size(); ++i) {
    const NeuPar_stp& src = NeuPars[i];
    Neuron_gp4& p = Pops[i];
    p.Par.Vth = 0.001f * src.Vth;
    p.Par.El = 0.001f * src.El;
    // Capacitance in nF over a time constant in ms gives units of 1e-6 S: 0.5 nF and 20 ms make
    // 0.025 * 1e-6 = 2.5e-8 S.
    p.Par.g = src.Cm / src.Taum * 1e-6f;
    p.Par.Cm = 1e-9f * src.Cm;
    // Stays in millivolts, unlike Vth and El; the report prints it as mv, and firing expects it
    // already multiplied by 0.001.
    p.Par.Vreset = src.Vreset;
    p.Par.RfPed = src.RfPed;
    p.Par.SpiDy = src.SpiDy;
    for (const RepConf& r : ConfSta[i].Reps) {
      // The external synapses of a neuron are lumped into one conductance, the mean strength in nS
      // times their number.
      const float g = 1e-9f * r.MeanExtEff * r.MeanExtCon;
      // The rate becomes an expected number of spikes per step: 2400 Hz gives 1e-4 * 2400 = 0.24,
      // and 10000 Hz reaches 1.
      const float tau = 0.001f * r.Tau, rev = 0.001f * r.RevPot, prob = StepS * r.FreqExt;
      switch (r.Code) {
        case ReceptorCode::AMPA: p.AMPA.g = g, p.AMPA.Tau = tau, p.AMPA.RevPot = rev, p.Stim.AMPAProb = prob; break;
        case ReceptorCode::GABA: p.GABA.g = g, p.GABA.Tau = tau, p.GABA.RevPot = rev, p.Stim.GABAProb = prob; break;
        case ReceptorCode::NMDA: p.NMDA.g = g, p.NMDA.TauS = tau, p.NMDA.RevPot = rev, p.Stim.NMDAProb = prob; break;
        default: break;
      }
    }
    // Every population began as a copy of the same prototype, so it needs a seed of its own to
    // draw a different random sequence.
    p.Stim.SetSeed(seeds());
  }

  TotalSynapses = 0;
  TotalReceptors = 0;
  for (size_t i = 0; i < count; ++i) {
    Log() << "setup network:" << static_cast<float>(i + 1) * 100.0f / static_cast<float>(count) << "%        \r"
              << std::flush;
    Neuron_gp4& p = Pops[i];
    std::vector<TarConf> tars = i < NeuPars.size() ? std::move(NeuPars[i].Tars) : std::vector<TarConf>();
    // One connection per distinct target, numbered in order of first appearance.
    std::map<int32_t, size_t> number;
    // Maps each target entry to its connection. Entries for targets 2, 0, 2 give connections 0, 1,
    // 0, so two receptors aimed at the same population share one table and its links.
    std::vector<size_t> conOf(tars.size());
    for (size_t t = 0; t < tars.size(); ++t) {
      auto [it, fresh] = number.emplace(tars[t].Target, p.Cons.size());
      if (fresh) {
        p.Cons.emplace_back();
        // One link per source neuron, not per pair of neurons.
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
      // A population that feeds itself also notes the strength in its own receptors, from where
      // its report prints it as MeanG.
      if (tar.Target == static_cast<int32_t>(i)) {
        p.Par.SelfSti = true;
        if (tar.Receptor == ReceptorCode::AMPA) p.AMPA.MeanG = eff;
        if (tar.Receptor == ReceptorCode::GABA) p.GABA.MeanG = eff;
        if (tar.Receptor == ReceptorCode::NMDA) p.NMDA.MeanG = eff;
      }
      c.Target = static_cast<uint32_t>(tar.Target);
      // Decay times belong to the receiving side, so they are looked up in the target's receptor
      // list and turned from ms into s. A target outside the network leaves the defaults of the
      // table in place.
      if (tar.Target >= 0 && static_cast<size_t>(tar.Target) < count)
        for (const RepConf& r : ConfSta[static_cast<size_t>(tar.Target)].Reps) {
          if (r.Code == ReceptorCode::AMPA) c.AMPA_tst = 0.001f * r.Tau;
          if (r.Code == ReceptorCode::GABA) c.GABA_tst = 0.001f * r.Tau;
          if (r.Code == ReceptorCode::NMDA) c.NMDA_tst = 0.001f * r.Tau;
        }
      // Each entry switches on one receptor of the shared connection and leaves the others alone;
      // a second entry for the same target and receptor replaces the strength of the first.
      switch (tar.Receptor) {
        case ReceptorCode::AMPA: c.AMPA = true, c.AMPA_MeanG = eff; break;
        case ReceptorCode::GABA: c.GABA = true, c.GABA_MeanG = eff; break;
        case ReceptorCode::NMDA: c.NMDA = true, c.NMDA_MeanG = eff; break;
        case ReceptorCode::GAP: c.GAP = true, c.GAP_MeanG = eff; break;
        default: break;
      }
    }
  }
  // The values now live in Pops, so the memory is given back. Config.ConfSta must stay, because
  // RepeatInit reads the external rates from it again.
  NeuPars.clear();
  NeuPars.shrink_to_fit();
  Log() << "\n";
  // Comes after the loop because the plan refers to connections by index and depends on their
  // flags, strengths and time constants.
  Wiring.Build(Pops);
  SetOut();
}

void NetSim_gp4::SInfo(std::string& text) {
  std::ostringstream out;
  // Solver holds its default of 1 until PrepareRun stores the chosen code.
  out << "\nneuron model:LIF_GP4" << ", solver:" << Gp4Solver::Name(Solver) << ", total neurons=" << TotalNeurons
      << ", total synapses=" << TotalSynapses << ", total receptors=" << TotalReceptors << ", time step=" << 0.0001
      << "\n";
  text = out.str();
}

void NetSim_gp4::TexInfo(std::string& text) {
  // One string serves all pieces: SInfo and the populations' TexInfo assign it anew, so it is not
  // cleared in between.
  std::string part;
  SInfo(part);
  std::string report = part + "\n";
  report.append("population information:").append(43, '-').append("\n");
  for (size_t k = 0; k < Pops.size(); ++k) {
    Pops[k].TexInfo(part);
    report.append("population:").append(std::to_string(k)).append("\n").append(part);
  }
  report.append("time event information:").append(43, '-').append("\n");
  for (TmEvt& e : Events) {
    e.TexInfo(part);
    report += part;
  }
  report.append("output files information:").append(41, '-').append("\n");
  for (OutCtr& o : Outputs) {
    o.TexInfo(part);
    report += part;
  }
  text = report;
}

void NetSim_gp4::PrepareRun(int threads, int solver) {
  if (threads < 1) threads = 1;
  // Work goes out by whole populations, so a worker beyond their number would only wait.
  if (static_cast<size_t>(threads) > Pops.size()) threads = Pops.empty() ? 1 : static_cast<int>(Pops.size());
  Solver = solver;
  // The old runner goes first, since its phase functions use Integrators and ShareEnds, which are
  // rebuilt below.
  Runner.reset();
  Integrators.clear();
  for (int t = 0; t < threads; ++t) Integrators.emplace_back(Pops, Wiring, solver);
  // Contiguous ranges of populations with about equal numbers of neurons; which worker
  // takes a population does not change its results.
  PhaseRunner::CostShares(
      static_cast<uint32_t>(Pops.size()), static_cast<uint32_t>(threads),
      [this](uint32_t k) { return static_cast<float>(Pops[k].Neus.size()); }, ShareEnds);
  Runner = std::make_unique<PhaseRunner>(threads);
  // A gap junction reads the potentials of its source after the source's activation, so
  // the spike phase then waits for every activation; otherwise a population's spike phase
  // needs only its own activation.
  if (Wiring.HasGaps) {
    Runner->Parallel("activation", [this](int worker) { Phase<&EqsLIF_gp4::Activation>(worker); });
    Runner->Parallel("spike", [this](int worker) { Phase<&EqsLIF_gp4::Spike>(worker); });
  } else {
    Runner->Parallel("step", [this](int worker) { WholeStep(worker); });
  }
}

void NetSim_gp4::WholeStep(int worker) {
  EqsLIF_gp4& eqs = Integrators[static_cast<size_t>(worker)];
  for (uint32_t k = ShareStart(worker); k < ShareEnds[static_cast<size_t>(worker)]; ++k) {
    eqs.Activation(k);
    eqs.Spike(k);
  }
}

// The range is half open: with ShareEnds of 2, 5 and 9, worker 1 takes populations 2, 3 and 4.
template <void (EqsLIF_gp4::*Body)(uint32_t)>
void NetSim_gp4::Phase(int worker) {
  EqsLIF_gp4& eqs = Integrators[static_cast<size_t>(worker)];
  for (uint32_t k = ShareStart(worker); k < ShareEnds[static_cast<size_t>(worker)]; ++k) (eqs.*Body)(k);
}

void NetSim_gp4::WriteNetworkLog(const std::string& fileName) {
  std::string text;
  TexInfo(text);
  std::ofstream log(fileName, std::ios::out | std::ios::trunc);
  log << text;
  // Closing writes out what is still buffered, so a failure at that point also shows in the stream
  // state checked next.
  log.close();
  WarnIfUnwritten(log, fileName);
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
    // NaN fails every comparison and would otherwise end as zero steps without a message. The
    // limit below is 2^31, which a float holds exactly, so any value that passes fits the cast to
    // int32_t.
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
  // An end time of 0.5 s gives 5000 steps; zero or negative times give none.
  return steps > 0.0f ? static_cast<int32_t>(steps) : 0;
}

void NetSim_gp4::RepeatInit() {
  for (Neuron_gp4& p : Pops) p.VarInit();
  Wiring.ClearSlots();
  // Events overwrite these probabilities during a repeat; without restoring them the next repeat
  // would start with the last rates of the previous one.
  for (size_t i = 0; i < Pops.size() && i < Config.ConfSta.size(); ++i) {
    Neuron_gp4& p = Pops[i];
    for (const RepConf& r : Config.ConfSta[i].Reps) {
      if (r.Code == ReceptorCode::AMPA) p.Stim.AMPAProb = StepS * r.FreqExt;
      if (r.Code == ReceptorCode::GABA) p.Stim.GABAProb = StepS * r.FreqExt;
      if (r.Code == ReceptorCode::NMDA) p.Stim.NMDAProb = StepS * r.FreqExt;
    }
    p.Stim.Noise.Mean = 0.0f;
    p.Stim.Noise.StdDev = 0.0f;
  }
}

uint64_t NetSim_gp4::RepeatSteps(bool& endless) {
  // Cannot be true for this model, because RunSteps turns an unlimited event into zero steps.
  endless = false;
  return static_cast<uint64_t>(RunSteps());
}

void NetSim_gp4::ApplyEvent(const TmEvt& e) {
  // An event for a population that does not exist is ignored.
  if (e.Target >= Pops.size()) return;
  Neuron_gp4& p = Pops[e.Target];
  if (e.Type == EventType::ChangeExtFreq) {
    switch (e.Receptor) {
      case ReceptorCode::AMPA: p.Stim.AMPAProb = StepS * e.Variable1; break;
      case ReceptorCode::GABA: p.Stim.GABAProb = StepS * e.Variable1; break;
      case ReceptorCode::NMDA: p.Stim.NMDAProb = StepS * e.Variable1; break;
      case ReceptorCode::Sine: p.Stim.Sin.SetPar(1e-10f, e.Variable1, 0.0f); break;
      default: break;
    }
  } else if (e.Type == EventType::CurrentInjec) {
    // Scaled from nA to A, so 0.5 becomes 5e-10; the setting holds until another such event or the
    // next RepeatInit.
    p.Stim.Noise.Mean = 1e-9f * e.Variable1;
    p.Stim.Noise.StdDev = 1e-9f * e.Variable2;
  }
}

// Numbers the columns in the loop order of GatingRecord, so the two must change together. For a
// population of two neurons fed by one AMPA connection with three links, neuron 0 has columns 2 to
// 7 and neuron 1 has 8 to 13.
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

void NetSim_gp4::GatingRecord(const OutCtr& o, OutText& out) {
  WriteTime(out);
  for (uint32_t p : o.Populations) {
    if (p >= Pops.size()) continue;
    const Neuron_gp4& pop = Pops[p];
    // The link gating of the connections into p repeats after every neuron of p, so it
    // is formatted once.
    Wiring.CopyFollowers(Pops, p);
    // The links are read only after CopyFollowers, since the step integrates leaders alone and the
    // followers' links would show old values.
    LinkText.Clear();
    for (const Neuron_gp4& q : Pops)
      for (const ConTab_gp2& c : q.Cons) {
        if (c.Target != p) continue;
        for (const Nlink& l : c.Links) {
          if (c.AMPA) LinkText << " " << l.AMPA;
          if (c.GABA) LinkText << " " << l.GABA;
          if (c.NMDA) LinkText << " " << l.NMDA;
        }
      }
    for (size_t n = 0; n < pop.Neus.size(); ++n) {
      // A blank opens each neuron's group, and each of its values has its own.
      out << " " << " " << pop.ExtAMPA[n].S << " " << pop.ExtGABA[n].S << " " << pop.ExtNMDA[n].S;
      out << LinkText.Text;
    }
  }
  out << "\n";
}

void NetSim_gp4::BeginRecords() {
  for (size_t i = 0; i < Outputs.size(); ++i)
    if (Outputs[i].TypeCode == OutType::GatingVariable) GatingHeader(Outputs[i], OutStreams[i]);
}

void NetSim_gp4::ModelRecord(OutCtr& o, std::ofstream& out) {
  if (o.TypeCode != OutType::GatingVariable) return;
  GatingRecord(o, OutBuf);
  // The gating record is not flushed.
  out.write(OutBuf.Text.data(), static_cast<std::streamsize>(OutBuf.Text.size()));
  // The record is appended to this shared buffer, so text left in it would be written again with
  // the next one.
  OutBuf.Clear();
}

// Adds network-wide numbers: with FirstNeuron[1] at 100, neuron 3 of population 1 becomes 103. The
// flag is raised when the refractory count equals SpiDy, so a spike is listed after its delay.
void NetSim_gp4::CollectSpikes(std::vector<uint32_t>& spikes) const {
  for (size_t p = 0; p < Pops.size(); ++p) {
    const std::vector<NeuVar>& neus = Pops[p].Neus;
    for (size_t n = 0; n < neus.size(); ++n)
      if (neus[n].Spike) spikes.push_back(FirstNeuron[p] + static_cast<uint32_t>(n));
  }
}

// Hands out a view into the neuron records, stepping from one V to the next by the record size,
// without copying. It is valid until Neus is reallocated, and p must be below Pops.size().
NetSim::FloatView NetSim_gp4::Potentials(uint32_t p) const {
  const NeuVar* first = Pops[p].Neus.data();
  return {reinterpret_cast<const char*>(first) + offsetof(NeuVar, V), sizeof(NeuVar), 1.0};
}
