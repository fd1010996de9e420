/*
 * Turns the network configuration into per-neuron arrays and synapse tables, then prepares and
 * resets the runs over them. Neurons have global numbers, and population p fills the range of
 * PopSize(p) neurons from FirstNeuron[p], so parameters, events and target draws all work on
 * ranges. SetPp comes first: it seeds Engine, allocates State, fills parameters, and makes
 * connection records that BuildTables turns into drawn targets. PrepareRun then shares the neurons
 * among threads by the size of those tables and has a stepper register its phases on Runner.
 * RepeatInit puts State, the external rates and the stepper back to their start before a repeat.
 */
#include "models/gnl/NetSimGnl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "core/Interrupt.h"
#include "core/TargetSampler.h"
#include "stimulus/seed_gen.h"

// Bits are the OR of a record's receptor bits, so 5 is 1 | 4: a fast and a slow block towards the
// same target, merged into one glutamate synapse. Other mixtures, such as 3, give None, for which
// BuildTables makes no table entry.
SynKind KindOfBits(uint16_t bits) {
  switch (bits) {
    case 1:
    case 2:
    case 32:
    case 64:
      return SynKind::Fast;
    case 4:
      return SynKind::Slow;
    case 5:
      return SynKind::Glu;
    case 8:
    case 16:
      return SynKind::Gap;
    default:
      return SynKind::None;
  }
}

// The default covers bit 1 as well as every value without a case here, so call it for records
// whose kind is Fast.
uint8_t FastCodeOfBits(uint16_t bits) {
  switch (bits) {
    case 2:
      return ReceptorCode::GABA;
    case 32:
      return ReceptorCode::Ach;
    case 64:
      return ReceptorCode::GluCl;
    default:
      return ReceptorCode::AMPA;
  }
}

namespace {

// Entry of ExtRate that a receptor code drives, or -1: the external receptors in code order.
int ExtIndex(uint8_t code) { return Receptors::ExtByCode(code); }

}  // namespace

NetSimGnl::NetSimGnl() {
  CurTime = 0;
  Repeat = 1;
  // Time in milliseconds, events in seconds, records in seconds; Align has no effect here.
  EventTimeScale = 1000.0f;
  EventScanStops = true;
  TimeScale = 0.001;
  TimeDigits = 6;
  AlignFlag = false;
  SumAllFlag = true;
}

// Runner goes first on purpose: left to the language, members die in reverse order of declaration,
// Stepper before Runner, and the runner would briefly outlive the stepper that registered its
// phases.
NetSimGnl::~NetSimGnl() {
  Runner.reset();
  Stepper.reset();
}

// Needs State allocated and the neurons numbered. Receptors the population doesn't list keep the
// values Allocate gave them.
void NetSimGnl::SetPopulation(size_t p) {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  const NeuPar_stp& P = Config.NeuPars[p];
  const float dt = NetSim::Dt;
  // Time constants are held at two steps or more, which bounds dt / tau at 0.5. With a step of 0.1
  // ms, a tau of 0.05 ms becomes 0.2 ms.
  const float T = 2.0f * dt;
  auto atLeast = [T](float v) { return v > T ? v : T; };
  const uint32_t first = FirstNeuron[p], last = first + PopSize(p);
  // Every neuron of the population takes the value (the arrays hold the defaults else).
  auto set = [first, last](auto& a, auto v) { a.Fill(first, last, v); };
  StateGnl& st = State;
  set(st.MemPar.Vth, P.Vth);
  set(st.MemPar.El, P.El);
  set(st.MemPar.Cm, P.Cm);
  set(st.MemPar.g, P.Taum > T ? P.Cm / P.Taum : P.Cm / T);
  set(st.MemPar.Vreset, P.Vreset);
  set(st.MemPar.RfPed, P.RfPed);
  set(st.MemPar.SpiDy, P.SpiDy);
  set(st.StpPar.pv, P.pv);
  set(st.StpPar.tD, atLeast(P.tD));
  set(st.StpPar.aF, P.aF * 1e-9f);
  set(st.StpPar.tF, atLeast(P.tF));
  set(st.StpPar.aCap, P.aCap * 1e-6f);
  set(st.StpPar.tCap, atLeast(P.tCap));
  set(st.StpPar.aCar, P.aCar * 1e-6f);
  set(st.StpPar.tCar, atLeast(P.tCar));
  set(st.LtpPar.tLP, atLeast(P.tLP));
  set(st.LtpPar.SpiLPDy, P.SpiLPDy);
  set(st.LtpPar.PosISI, P.PosISI);
  set(st.LtpPar.NegISI, P.NegISI);
  for (const RepConf& r : ConfSta[p].Reps) {
    // Expected external events per step: Hz times ms times 0.001. 2000 Hz at a step of 0.1 ms
    // gives 0.2.
    const float rate = dt * r.FreqExt * 0.001f;
    const float g = r.MeanExtEff * r.MeanExtCon;
    // Decay, reversal potential, rate and weight of the receptor's column.
    auto receptor = [&](int col, int ext, int syn) {
      set(st.RcpPar.tst[col], atLeast(r.Tau));
      set(st.RcpPar.Vrev[col], r.RevPot);
      set(st.Ext.ExtRate[ext], rate);
      // A negative syn marks a receptor whose external weight is stored outside Ext.g, as for NMDA
      // below.
      if (syn >= 0) set(st.Ext.g[syn], g);
    };
    switch (r.Code) {
      case ReceptorCode::AMPA:
        receptor(GnlCol::AMPA, GnlExt::AMPA, GnlExtSyn::AMPA);
        break;
      case ReceptorCode::GABA:
        set(st.MemPar.dVmax, (P.Vth - r.RevPot) / dt);
        receptor(GnlCol::GABA, GnlExt::GABA, GnlExtSyn::GABA);
        break;
      case ReceptorCode::NMDA:
        set(st.RcpPar.txt, atLeast(r.TauXT));
        receptor(GnlCol::NMDA, GnlExt::NMDA, -1);
        set(st.Ext.gExtNMDA, g);
        break;
      case ReceptorCode::Ach:
        receptor(GnlCol::ACH, GnlExt::ACH, GnlExtSyn::ACH);
        break;
      case ReceptorCode::GluCl:
        receptor(GnlCol::GCL, GnlExt::GCL, GnlExtSyn::GCL);
        break;
      default:
        break;
    }
  }
}

// Blocks towards the same target merge into one record. The first block that creates the record
// fixes SynCount; later ones add their receptor bit and set their weight, so their Connectivity
// has no effect. Targets outside the population list are skipped.
std::vector<IdxSynapse> NetSimGnl::ConnectionList(size_t p) {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  const std::vector<NeuPar_stp>& NeuPars = Config.NeuPars;
  std::vector<IdxSynapse> list;
  for (const TarConf& t : NeuPars[p].Tars) {
    if (t.Target < 0 || static_cast<size_t>(t.Target) >= ConfSta.size()) continue;
    const auto target = static_cast<uint32_t>(t.Target);
    const uint16_t bit = static_cast<uint16_t>(Receptors::Bit(t.Receptor));
    auto rec = std::find_if(list.begin(), list.end(), [target](const IdxSynapse& r) { return r.Target == target; });
    if (rec != list.end()) {
      rec->ReceptorBits |= bit;
    } else {
      IdxSynapse r;
      r.Target = target;
      r.ReceptorBits = bit;
      const uint32_t n = PopSize(target);
      // Never more connections than neurons, and none for a negative probability.
      const double count = std::ceil(static_cast<double>(n) * static_cast<double>(t.Connectivity));
      // Rounds up: 10 neurons at 0.25 give ceil(2.5) = 3 connections. The comparison also sends a
      // NaN to 0, keeping it away from the integer cast.
      r.SynCount = count > 0 ? static_cast<uint32_t>(std::min(count, static_cast<double>(n))) : 0u;
      const bool selfConnection = ConfSta[p].SelfConnection;
      bool keep = true;
      // Only full connectivity needs the correction. With 4 neurons and no self connection, 1.0
      // gives 4 and drops to 3, while 0.5 gives 2, which BuildTables draws from the 3 other
      // neurons.
      if (target == p && r.SynCount == n && !selfConnection) {
        --r.SynCount;  // a neuron does not connect to itself
        keep = r.SynCount > 0;
      } else if (r.SynCount == 0) {
        keep = selfConnection;
      }
      // A dropped record isn't in the list, so a later block towards the same target starts over
      // with its own Connectivity.
      if (!keep) continue;
      TotalSynapses += r.SynCount;
      list.push_back(r);
      rec = list.end() - 1;
    }
    // The slow bit fills one weight and every other bit the other, so a merged AMPA and NMDA pair
    // keeps both. A repeated receptor overwrites the earlier weight.
    const float eff = t.MeanEff * t.weight;
    if (bit == 4)
      rec->EffSlow = eff;
    else
      rec->EffFast = eff;
  }
  return list;
}

// Draws the targets of each source neuron and files them by kind, with single connections and
// groups in separate tables. The loop order over neurons, kinds and records is also the order in
// which Engine is used, so changing it changes the network a given seed produces.
void NetSimGnl::BuildTables(size_t p, const std::vector<IdxSynapse>& list) {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  TargetSampler sampler;
  std::vector<uint32_t> picks;
  const bool self = ConfSta[p].SelfConnection;
  const uint32_t first = FirstNeuron[p], last = first + PopSize(p);
  const bool ltp = (State.ActCtr & ModelFlag::LTP) != 0;
  for (uint32_t j = first; j < last; ++j) {
    SynTablesGnl& nu = State.Syn[j];
    // Targets of one record for neuron j, ascending.
    auto draw = [&](const IdxSynapse& r) {
      const uint32_t tFirst = FirstNeuron[r.Target], m = PopSize(r.Target);
      const bool skipSelf = r.Target == p && !self;
      const uint32_t candidates = skipSelf ? m - 1 : m;
      // Maps a candidate number to a neuron, stepping over j when self connections are off. For a
      // target population starting at 10 with 5 neurons and j = 12, candidates 0 to 3 become 10,
      // 11, 13 and 14. The mapping keeps the order, so picks sorted before it stay ascending.
      auto global = [&](uint32_t v) { return skipSelf && tFirst + v >= j ? tFirst + v + 1 : tFirst + v; };
      picks.clear();
      if (candidates == 0) return;
      if (r.SynCount == 1) {
        // A population of one neuron leaves no choice, so no random number is used up.
        picks.push_back(m == 1 ? tFirst : global(TargetSampler::Below(Engine, candidates)));
        return;
      }
      sampler.Draw(Engine, candidates, r.SynCount, picks);
      sampler.SortDistinct(picks, candidates);
      for (uint32_t& v : picks) v = global(v);
    };
    // With LTP each target owns a weight that can change by itself; without it the group shares a
    // single value. Readers of these vectors have to check the same flag before indexing by
    // target.
    auto weights = [ltp](float w, size_t n) { return std::vector<float>(ltp ? n : 1, w); };
    for (SynKind kind : {SynKind::Fast, SynKind::Slow, SynKind::Glu, SynKind::Gap})
      for (const IdxSynapse& r : list) {
        if (KindOfBits(r.ReceptorBits) != kind) continue;
        // A glutamate connection counts twice, for its AMPA and its NMDA part.
        TotalReceptors += (kind == SynKind::Glu ? 2u : 1u) * static_cast<uint64_t>(r.SynCount);
        draw(r);
        if (picks.empty()) continue;
        const bool single = r.SynCount == 1;
        switch (kind) {
          case SynKind::Fast: {
            const uint8_t code = FastCodeOfBits(r.ReceptorBits);
            if (single) {
              nu.SynFst1.push_back({picks[0], r.EffFast, 0});
              nu.TypFst1.push_back(code);
            } else {
              nu.SynFst.push_back({static_cast<uint32_t>(picks.size()), picks, weights(r.EffFast, picks.size()), 0});
              nu.TypFst.push_back(code);
            }
            break;
          }
          case SynKind::Slow:
            if (single) {
              nu.SynSlo1.push_back({picks[0], r.EffSlow, 0, 0});
              nu.TypSlo1.push_back(ReceptorCode::NMDA);
            } else {
              nu.SynSlo.push_back({static_cast<uint32_t>(picks.size()), picks, weights(r.EffSlow, picks.size()), 0, 0});
              nu.TypSlo.push_back(ReceptorCode::NMDA);
            }
            break;
          case SynKind::Glu:
            if (single) {
              nu.SynGlu1.push_back({picks[0], r.EffFast, 0, r.EffSlow, 0, 0});
              // Glutamate adds two type codes per record, so record k has its codes at 2k and 2k +
              // 1, here and in TypGlu.
              nu.TypGlu1.insert(nu.TypGlu1.end(), {ReceptorCode::AMPA, ReceptorCode::NMDA});
            } else {
              GluGroup gr;
              gr.PosNum = static_cast<uint32_t>(picks.size());
              gr.PosID = picks;
              gr.gFast = weights(r.EffFast, picks.size());
              gr.gSlow = weights(r.EffSlow, picks.size());
              nu.SynGlu.push_back(std::move(gr));
              nu.TypGlu.insert(nu.TypGlu.end(), {ReceptorCode::AMPA, ReceptorCode::NMDA});
            }
            break;
          case SynKind::Gap:
            if (single)
              nu.SynCnd1.push_back({picks[0], 0.001f * r.EffFast});
            else
              nu.SynCnd.push_back(
                  {static_cast<uint32_t>(picks.size()), picks, weights(0.001f * r.EffFast, picks.size())});
            break;
          case SynKind::None:
            break;
        }
      }
  }
}

// Builds the network; both arguments are unused, as threads and solver matter first in PrepareRun.
// State has to be allocated before SetPopulation fills it, and ActCtr set before BuildTables reads
// the LTP flag from it.
void NetSimGnl::SetPp(int, int) {
  if (ModelFlags & ModelFlag::UserSeed)
    Engine.seed(static_cast<uint32_t>(UserSeed));
  else
    Engine.seed(static_cast<uint32_t>(seed_gen()()));
  EqsGnlThd::Dt = NetSim::Dt;
  StepLength = NetSim::Dt;

  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  std::vector<NeuPar_stp>& NeuPars = Config.NeuPars;
  NumberNeurons();
  TotalSynapses = TotalReceptors = 0;
  State.Allocate(TotalNeurons, NetSim::Dt);
  State.ActCtr = ModelFlags;
  State.Rng = &Engine;
  for (size_t p = 0; p < ConfSta.size(); ++p)
    if (PopSize(p) > 0) SetPopulation(p);
  const float pops = static_cast<float>(ConfSta.size());
  for (size_t p = 0; p < ConfSta.size(); ++p) {
    Log() << "setup network:" << static_cast<float>(p + 1) * 100.0f / pops << "%        \r" << std::flush;
    BuildTables(p, ConnectionList(p));
    // Swapping with an empty vector releases the memory, which clear() would keep. After this
    // ConnectionList(p) finds no blocks and returns an empty list.
    std::vector<TarConf>().swap(NeuPars[p].Tars);
  }
  // Gates are numbered once all tables stand, since the entries refer to State.FastGate by index.
  State.NumberGates();
  SetOut();
  WarnDefaults();
}

// Goes by whether the key was given, not by its value, so writing the default out explicitly
// silences the message. The texts here are wording alone; editing them changes no parameter.
void NetSimGnl::WarnDefaults() const {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  const std::vector<NeuPar_stp>& NeuPars = Config.NeuPars;
  struct Key {
    uint32_t Bit;
    const char* Word;
    const char* Default;
  };
  static const Key keys[] = {{GivenKey::Threshold, "Threshold", "-50 mV"},
                             {GivenKey::RestPot, "RestPot", "-70 mV"},
                             {GivenKey::C, "C", "1 nF"},
                             {GivenKey::Taum, "Taum", "2 ms"}};
  for (size_t p = 0; p < ConfSta.size(); ++p)
    for (const Key& k : keys)
      if (!(NeuPars[p].Given & k.Bit))
        std::cerr << "kelvra: population '" << ConfSta[p].Name << "' leaves out " << k.Word
                  << "; this model uses the default " << k.Default << "\n";
}

// Requires the tables from SetPp, whose sizes set the spike shares. Thread counts below 1 become
// 1.
void NetSimGnl::PrepareRun(int threads, int solver) {
  const uint32_t T = threads < 1 ? 1u : static_cast<uint32_t>(threads);
  const uint32_t N = TotalNeurons;
  PhaseRunner::CostShares(
      N, T, [](uint32_t) { return 1.0f; }, ActBounds);
  // There are at least DeliveryBlocks slots, and at least one for each thread.
  NSlot = T <= DeliveryBlocks ? DeliveryBlocks : T;
  PhaseRunner::CostShares(
      N, NSlot,
      [this](uint32_t i) {
        const SynTablesGnl& nu = State.Syn[i];
        float fst = 0, glu = 0, slo = 0;
        for (const FstGroup& g : nu.SynFst) fst += static_cast<float>(g.PosNum);
        for (const GluGroup& g : nu.SynGlu) glu += static_cast<float>(g.PosNum);
        for (const SloGroup& g : nu.SynSlo) slo += static_cast<float>(g.PosNum);
        // Estimated delivery cost of neuron i, with groups counted by their targets. One fast
        // group of 100 targets and two single glutamate synapses cost 122 + 6.4 = 128.4.
        return 1.2f * static_cast<float>(nu.SynFst1.size()) + 3.2f * static_cast<float>(nu.SynGlu1.size()) +
               2.0f * static_cast<float>(nu.SynSlo1.size()) + 1.22f * fst + 3.22f * glu + 2.02f * slo;
      },
      SpiBounds);
  BlockEnd.resize(T);
  // Integer division spreads the slots evenly and ends at NSlot: 8 slots on 3 threads give the
  // ends 2, 5 and 8.
  for (uint32_t w = 0; w < T; ++w) BlockEnd[w] = (w + 1) * NSlot / T;
  Solver = solver;
  NThreads = T;
  Eqs.assign(T, EqsGnl{});
  for (EqsGnl& e : Eqs) {
    e.St = &State;
    e.Solver = Solver;
    e.Dt = EqsGnlThd::Dt;
    e.NSlot = NSlot;
  }
  State.In.Assign(NSlot, N);
  Runner = std::make_unique<PhaseRunner>(static_cast<int>(T));
  if (Literal)
    Stepper = std::make_unique<LiteralStepGnl>(*this);
  else
    Stepper = MakeEventStepGnl(*this);
  Stepper->Prepare(*Runner);
}

// Registers the phases in the order a step needs them: drive, activation, spikes. The callbacks
// outlive this call, yet capturing s by reference holds, because s names the simulator itself and
// not a local object.
void LiteralStepGnl::Prepare(PhaseRunner& runner) {
  NetSimGnl& s = Sim;
  // External drive on the calling thread, in neuron order: one engine gives every run
  // with a seed the same draws whatever the thread count.
  runner.Serial("external drive", [&s](int) {
    EqsGnl& eq = s.Eqs[0];
    for (uint32_t i = 0; i < s.TotalNeurons; ++i) eq.BgInit(i);
  });
  runner.Parallel("activation", [&s](int w) {
    // WithScheme turns the solver number into a type, so that RunAct is instantiated per scheme
    // and doesn't test the solver for each neuron.
    Ode::WithScheme(s.Solver, [&s, w](auto scheme) {
      const auto k = static_cast<unsigned>(w);
      s.RunAct<decltype(scheme)>(k, s.ActStart(k), s.ActBounds[k]);
    });
  });
  runner.Parallel("spike", [&s](int w) {
    Ode::WithScheme(s.Solver, [&s, w](auto scheme) { s.RunSpi<decltype(scheme)>(static_cast<unsigned>(w)); });
  });
}

// Changes the whole target population at once. Unknown targets, receptors without an external rate
// and other event types leave the state as it is.
void NetSimGnl::ApplyEvent(const TmEvt& e) {
  if (e.Target >= FirstNeuron.size()) return;
  const uint32_t first = FirstNeuron[e.Target], last = first + PopNeurons[e.Target];
  if (e.Type == EventType::ChangeExtFreq) {
    const int k = ExtIndex(e.Receptor);
    if (k < 0) return;
    const float rate = e.Variable1 * NetSim::Dt * 0.001f;
    State.Ext.ExtRate[k].Fill(first, last, rate);
    // The counter tells users of the rates that values they derived from them are out of date, so
    // any new code that writes ExtRate has to raise it too.
    ++State.Ext.RateEpoch;
  } else if (e.Type == EventType::CurrentInjec) {
    for (uint32_t n = first; n < last; ++n) State.SetNoise(n, e.Variable1, e.Variable2);
  }
}

// Events apply in list order, so of two rate changes for the same population and receptor the
// later one stays.
void NetSimGnl::DoNowEvt() {
  for (const TmEvt& e : NowEvents) ApplyEvent(e);
  NowEvents.clear();
  NowOutputs.clear();
}

// ChangeExtFreq events overwrite the rates but leave Config alone, so each repeat can start again
// from the configured values, computed as in SetPopulation.
void NetSimGnl::ResetExtRates() {
  const float dt = NetSim::Dt;
  for (size_t p = 0; p < Config.ConfSta.size(); ++p)
    for (const RepConf& r : Config.ConfSta[p].Reps) {
      const int k = ExtIndex(r.Code);
      if (k < 0) continue;
      const float rate = r.FreqExt * dt * 0.001f;
      GnlFloats& rates = State.Ext.ExtRate[k];
      rates.Fill(FirstNeuron[p], FirstNeuron[p] + PopSize(p), rate);
    }
  ++State.Ext.RateEpoch;
}

void NetSimGnl::WarnRecounts() const {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  for (size_t p = 0; p < ConfSta.size(); ++p) {
    uint64_t count = 0;
    for (uint32_t n = FirstNeuron[p]; n < FirstNeuron[p] + PopSize(p); ++n) count += State.MemVar.Recounts[n];
    if (count == 0) continue;
    std::cerr << "kelvra: population '" << ConfSta[p].Name << "': " << count
              << " spikes were emitted while the potential had stayed above Threshold since the neuron's previous "
                 "spike, so one action potential counted twice; give RefactoryPeriod a value longer than the action "
                 "potential\n";
  }
}

// The last event sets the length: at 2 s with a step of 0.5 ms the run takes 4000 steps. Without
// any event it is 0. SetMsSteps comes before the early returns so that it runs in every case.
uint64_t NetSimGnl::RepeatSteps(bool& endless) {
  const float dt = NetSim::Dt;
  const TmEvt* last = LastEvent();
  endless = last && last->NoLimit;
  SetMsSteps(dt);
  if (endless) return std::numeric_limits<uint64_t>::max();
  if (!last) return 0;
  const float s = std::floor(last->Time * 1000.0f / dt);
  // As a float the limit rounds to 2^64, the first value a uint64_t can't hold, so anything from
  // there on is capped before the cast. Negative and NaN lengths become 0.
  return s >= 18446744073709551615.0f ? std::numeric_limits<uint64_t>::max() : (s > 0 ? static_cast<uint64_t>(s) : 0);
}

// The stepper resets last, when variables and rates already hold their start values. Before
// PrepareRun there is no stepper to reset.
void NetSimGnl::RepeatInit() {
  State.VarInit();
  ResetExtRates();
  if (Stepper) Stepper->RepeatInit();
}

// A stepper that keeps its own spike list answers directly; otherwise the flags are scanned, which
// appends the neurons in ascending order.
void NetSimGnl::CollectSpikes(std::vector<uint32_t>& spikes) const {
  if (Stepper && Stepper->Spikes(spikes)) return;
  const GnlBytes& flags = State.MemVar.SpiFlag;
  for (uint32_t n = 0; n < TotalNeurons; ++n)
    if (flags[n]) spikes.push_back(n);
}

// Gives a view into Vm, not a copy, so it follows the current step. The pointer is the start of
// the whole array, and Offset selects the population; Lane and Pitch let the reader find a neuron
// in the blocked layout. The factor 0.001 turns mV into V.
NetSim::FloatView NetSimGnl::Potentials(uint32_t p) const {
  const GnlFloats& vm = State.MemVar.Vm;
  FloatView v{reinterpret_cast<const char*>(vm.Row(0)), sizeof(float), 0.001};
  v.Lane = GnlFloats::Lane;
  v.Pitch = vm.BlockPitch();
  v.Offset = FirstNeuron[p];
  return v;
}
