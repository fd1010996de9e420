/*
 * Turns population settings into per-neuron parameter arrays and synapse tables, then drives the
 * repeats and steps that use them. A connection with two or more targets per source becomes one
 * per-source record with a target list, and one with a single target becomes a per-synapse entry.
 * SetPp does the setup in order: seeds, numbering, partition, allocation, parameters, tables,
 * sorting. Targets are drawn either from the shared Rng by two serial builders or from separate
 * streams per source neuron by a parallel one. RepeatInit then resets the state and makes the
 * runner and stepper if needed, and StepModel runs the phases the stepper registered.
 */
#include "models/lif/NetSimGnl2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "core/Distributed.h"
#include "core/NeuronKernels.h"
#include "core/TargetSampler.h"
#include "core/WorkerPool.h"
#include "stimulus/seed_gen.h"

namespace {

// Table kinds of a connection: the four fast kinds, then NMDA and gap junctions.
constexpr int KindNMDA = FastKind::Count, KindGap = FastKind::Count + 1, KindCount = FastKind::Count + 2;

// Table kind of a receptor code: its fast kind, NMDA, gap junction, or -1.
int KindOf(uint8_t code) {
  if (const int fast = Receptors::FastIndex(code); fast >= 0) return fast;
  if (code == ReceptorCode::NMDA) return KindNMDA;
  if (code == ReceptorCode::GAP) return KindGap;
  return -1;
}

// Entry of ExtGnl2::ExtRate that a receptor code drives, or -1.
int ExtKindOf(uint8_t code) { return Receptors::ExtIndex(code); }

// Fast kind of a receptor code, or -1.
int FastKindOf(uint8_t code) { return Receptors::FastIndex(code); }

// One target block as every source neuron of its population sees it.
struct Block {
  uint32_t Target = 0;  // target population
  uint32_t M = 0;       // its size
  uint32_t C = 0;       // targets per source neuron
  // The value -1 marks a block without a usable target or receptor, which the builders skip.
  int Kind = -1;
  double G = 0;         // weight
  bool Self = false;    // the source population itself, without self-connections
};

// Gives one block per configured target entry, in the same order. It reads population sizes, so
// the neurons must be numbered first.
std::vector<Block> BlocksOf(const NetSimGnl2& sim, size_t p) {
  std::vector<Block> blocks;
  for (const TarConf& t : sim.Config.NeuPars[p].Tars) {
    Block b;
    // A target outside the populations still yields a default block, whose Kind of -1 and C of 0
    // keep it out of the tables.
    if (t.Target < 0 || static_cast<size_t>(t.Target) >= sim.Config.ConfSta.size()) {
      blocks.push_back(b);
      continue;
    }
    b.Target = static_cast<uint32_t>(t.Target);
    b.M = sim.PopSize(b.Target);
    // Rounding up gives any positive connectivity at least one target when M is not zero: M = 10
    // with 0.25 gives 2.5, hence 3. The next line caps the count at M.
    const double c = std::ceil(static_cast<double>(b.M) * static_cast<double>(t.Connectivity));
    b.C = c > 0 ? static_cast<uint32_t>(std::min(c, static_cast<double>(b.M))) : 0u;
    b.Self = b.Target == p && !sim.Config.ConfSta[p].SelfConnection;
    // Without self-connections only M - 1 candidates exist, so full connectivity drops by one: M =
    // 10 gives C = 9, and M = 1 gives C = 0, no connection. This keeps C within the number of
    // candidates the samplers draw from.
    if (b.Self && b.C == b.M && b.C > 0) --b.C;
    b.Kind = KindOf(t.Receptor);
    // The product is formed in float and only then widened, so G carries float precision.
    b.G = static_cast<double>(t.MeanEff * t.weight);
    blocks.push_back(b);
  }
  return blocks;
}

// Neuron number of candidate v of block b for source i (i itself left out when it must be).
inline uint32_t Candidate(const Block& b, uint32_t first, uint32_t i, uint32_t v) {
  const uint32_t n = first + v;
  // Skips the source by shifting the candidates from i upwards. With first = 100 and i = 103, v =
  // 2 gives 102 and v = 3 gives 104. The caller must then draw v from M - 1 values, or the last
  // one would fall beyond the population.
  return b.Self && n >= i ? n + 1 : n;
}

// Orders the synapses of a per-source table by target (counting sort, creation order
// within a target) and builds the runs. targets[offsets[r] ..] are record r's targets.
template <class Table>
void OrderSlots(Table& table, const std::vector<uint32_t>& targets, const std::vector<size_t>& offsets,
                uint32_t neurons) {
  // Counts go one place to the right so that the running sum turns them into starts. Targets 2, 0,
  // 2 with three neurons give counts 0, 1, 0, 2 and starts 0, 1, 1, 3, where the last entry is the
  // total.
  std::vector<size_t> start(static_cast<size_t>(neurons) + 1, 0);
  for (uint32_t n : targets) ++start[n + 1];
  for (uint32_t n = 0; n < neurons; ++n) start[n + 1] += start[n];
  table.Slots.assign(targets.size(), 0);
  // The write cursors are a copy, because the untouched starts are needed below to build the runs.
  std::vector<size_t> next(start.begin(), start.end() - 1);
  // Records are visited in ascending order, which is what keeps creation order within a target. A
  // slot holds the record's number, not the source neuron.
  for (size_t r = 0; r + 1 < offsets.size(); ++r)
    for (size_t j = offsets[r]; j < offsets[r + 1]; ++j) table.Slots[next[targets[j]]++] = static_cast<uint32_t>(r);
  table.SlotRuns.clear();
  table.SlotPos.clear();
  // Runs include both ends, and neurons without incoming synapses get none. Starts 0, 1, 1, 3 give
  // run {0, 0} for neuron 0 and {1, 2} for neuron 2, with SlotPos naming the neuron of each run.
  for (uint32_t n = 0; n < neurons; ++n)
    if (start[n + 1] > start[n]) {
      table.SlotRuns.push_back({static_cast<uint32_t>(start[n]), static_cast<uint32_t>(start[n + 1] - 1)});
      table.SlotPos.push_back(n);
    }
  table.Prod.assign(table.Recs.size(), 0.0);
}

template <class Rec>
void SortByTarget(std::vector<Rec>& table, uint32_t begin, uint32_t end) {
  // The sort must be stable so that entries with the same target keep their creation order. Only
  // the given range moves, so neighbouring segments of a shared table stay in place.
  std::stable_sort(table.begin() + begin, table.begin() + end,
                   [](const Rec& a, const Rec& b) { return a.PosID < b.PosID; });
}

// Needs the range to be sorted by target already, since only adjacent equal targets are joined.
// Targets 4, 4, 7 from position 0 give the inclusive runs {0, 1} and {2, 2}, and an empty range
// gives no runs.
template <class Rec>
void BuildPosRuns(const std::vector<Rec>& table, SynListIdx& idx) {
  idx.PosRuns.clear();
  for (uint32_t j = idx.Begin; j < idx.End;) {
    uint32_t k = j;
    while (k + 1 < idx.End && table[k + 1].PosID == table[j].PosID) ++k;
    idx.PosRuns.push_back({j, k});
    j = k + 1;
  }
}

}  // namespace

NetSimGnl2::NetSimGnl2() {
  // Time in milliseconds, events in seconds; records carry times in seconds.
  EventTimeScale = 1000.0f;
  EventScanStops = true;
  TimeScale = 0.001;
  TimeDigits = 6;
  AlignFlag = true;
  SumAllFlag = true;
}

// The runner goes before the other members, because its phases refer to the network state that is
// about to be destroyed.
NetSimGnl2::~NetSimGnl2() { Runner.reset(); }

// Fills one seed per repeat, and at least one even if Repeats is zero or negative. The first comes
// from the user seed if its flag is set, else from the configured list, else from a fresh draw.
void NetSimGnl2::ChooseSeeds() {
  RepSeeds.assign(static_cast<size_t>(std::max(Repeats, 1)), 0);
  Rng = std::make_unique<std::mt19937>(5489u);
  const std::vector<uint32_t>& Seeds = Config.Seeds;
  if (ModelFlags & ModelFlag::UserSeed)
    RepSeeds[0] = static_cast<uint32_t>(UserSeed);
  else if (!Seeds.empty())
    RepSeeds[0] = Seeds[0];
  else
    RepSeeds[0] = static_cast<uint32_t>(seed_gen()());
  // Later draws start from the first seed, so they can be repeated from it. The serial builders
  // continue the same generator afterwards, which makes the number of draws here part of what
  // decides their network.
  Rng->seed(RepSeeds[0]);
  // Seeds already taken, so that a drawn seed never repeats an earlier one.
  std::unordered_set<uint32_t> taken{RepSeeds[0]};
  for (size_t r = 1; r < RepSeeds.size(); ++r) {
    // Configured seeds are taken as they stand, even if two are equal. Only drawn seeds are
    // checked against the earlier ones.
    if (Seeds.size() > r) {
      RepSeeds[r] = Seeds[r];
      taken.insert(RepSeeds[r]);
      continue;
    }
    uint32_t v;
    do {
      // Values from 2^31 upwards are drawn again, so a drawn seed also fits a signed 32-bit
      // integer.
      do v = (*Rng)();
      while (v >= 0x80000000u);
    } while (taken.count(v) != 0);
    RepSeeds[r] = v;
    taken.insert(v);
  }
}

void NetSimGnl2::SetNeuronPars() {
  const std::vector<NetConfSta>& ConfSta = Config.ConfSta;
  const std::vector<NeuPar_stp>& NeuPars = Config.NeuPars;
  ActCtr = ModelFlags;
  for (size_t p = 0; p < ConfSta.size(); ++p) {
    const NeuPar_stp& P = NeuPars[p];
    const float Vth = P.Vth, Cm = P.Cm;
    // Decay over one step is the exact exponential, and ef is the matching gain for a constant
    // input. With dt = 0.1 and Taum = 20, df is about 0.99501 and ef about 0.09975, slightly below
    // dt.
    const float df = std::exp(-dt / P.Taum);
    const float ef = (1.0f - df) * P.Taum;
    // This default has the form of the GABA bound below with a reversal at -90. Vth = -50 and ef =
    // 0.1 would give 400. It stands unless the population has a GABA entry.
    float dVmax = (90.0f + Vth) / ef;
    const float dfD = std::exp(-dt / P.tD), dfF = std::exp(-dt / P.tF), dfCap = std::exp(-dt / P.tCap);
    const float dfCar = std::exp(-dt / P.tCar);
    const uint32_t first = FirstNeuron[p], last = first + PopSize(p);
    // Every neuron of the population takes the population's value of a quantity: every
    // neuron this process keeps (fill), or every neuron for what is read at other
    // processes' neurons too (fillAll).
    auto fill = [this, first, last](auto& array, auto value) { FillKept(array, first, last, value); };
    auto fillAll = [first, last](auto& array, auto value) {
      std::fill(array.begin() + first, array.begin() + last, value);
    };
    // If a receptor is listed twice in a population, the later entry overwrites the values of the
    // earlier one.
    for (const RepConf& R : ConfSta[p].Reps) {
      // Multiplying by the step in seconds turns a frequency into an expected count per step: 1000
      // with dt = 0.1 gives 0.1. ResetExtRates must use the same formula, or repeats would run
      // with other rates than the setup gave.
      const float rate = R.FreqExt * dt * 0.001f;
      const float g = R.MeanExtEff * R.MeanExtCon;
      const int fast = FastKindOf(R.Code);
      if (fast >= 0) {
        // A GABA entry bounds the drive by the distance from threshold to its reversal.
        if (fast == FastKind::GABA) dVmax = (Vth - R.RevPot) / ef;
        // The reversal potential is indexed through FastGsyn, while the decay and the external
        // weight use the fast kind directly.
        fill(RcpPar.Vrev[FastGsyn[fast]], R.RevPot);
        fillAll(RcpPar.Df[fast], std::exp(-dt / R.Tau));
        fill(Ext.ExtRate[ExtKindOf(R.Code)], rate);
        fill(Ext.g[fast], g);
      } else if (R.Code == ReceptorCode::NMDA) {
        fillAll(RcpPar.as, 0.6332f);
        fillAll(RcpPar.dfxt, std::exp(-dt / R.TauXT));
        const float dfst = std::exp(-dt / R.Tau);
        fillAll(RcpPar.dfst, dfst);
        fillAll(RcpPar.efst, (1.0f - dfst) * R.Tau);
        fill(RcpPar.mg, 1.0f);
        fill(RcpPar.Vrev[RcpKind::NMDA], R.RevPot);
        fill(Ext.ExtRate[ExtKind::NMDA], rate);
        fill(Ext.gExtNMDA, g);
      }
    }
    fill(MemPar.Vth, Vth);
    fill(MemPar.El, P.El);
    fill(MemPar.g, Cm / P.Taum);
    fill(MemPar.Cm, Cm);
    fill(MemPar.df, df);
    fill(MemPar.ef, ef);
    fill(MemPar.Vreset, P.Vreset);
    fill(MemPar.dVmax, dVmax);
    fill(RefPar.RfPed, P.RfPed);
    fill(RefPar.SpiDy, P.SpiDy);
    fill(LtpPar.df, std::exp(-dt / P.tLP));
    fill(LtpPar.SpiLPDy, P.SpiLPDy);
    fillAll(LtpPar.PosISI, P.PosISI);
    fillAll(LtpPar.NegISI, P.NegISI);
    fill(StpPar.pv, P.pv);
    fill(StpPar.dfD, dfD);
    fill(StpPar.efD, 1.0f - dfD);
    fill(StpPar.aF, P.aF);
    fill(StpPar.dfF, dfF);
    fill(StpPar.efF, (1.0f - dfF) * P.tF);
    fill(StpPar.aCap, P.aCap);
    fill(StpPar.dfCap, dfCap);
    fill(StpPar.aCar, P.aCar);
    fill(StpPar.dfCar, dfCar);
    fill(StpPar.efCar, (1.0f - dfCar) * 20.0f * 1e-6f);
  }
}

// Puts the configured rates back at the start of a repeat, since ChangeExtFreq events overwrite
// ExtRate in place and would otherwise carry over into the next one.
void NetSimGnl2::ResetExtRates() {
  for (size_t p = 0; p < Config.ConfSta.size(); ++p)
    for (const RepConf& R : Config.ConfSta[p].Reps) {
      const int k = ExtKindOf(R.Code);
      if (k < 0) continue;
      const float rate = R.FreqExt * dt * 0.001f;
      FillKept(Ext.ExtRate[k], FirstNeuron[p], FirstNeuron[p] + PopSize(p), rate);
    }
}

// Builds the records of connections with at least two targets per source. The draws come from the
// shared Rng in the order population, source, block, so changing the loop order changes the
// network for a given seed.
void NetSimGnl2::BuildPerSource() {
  TargetSampler sampler;
  std::vector<uint32_t> picks;
  std::vector<uint32_t> targets[KindCount];
  std::vector<size_t> offsets[KindCount];
  // The lists are sized once: the event-driven step keeps them as its rows.
  size_t synapses[KindCount] = {0, 0, 0, 0, 0, 0}, records[KindCount] = {0, 0, 0, 0, 0, 0};
  for (size_t p = 0; p < Config.ConfSta.size(); ++p)
    for (const Block& b : BlocksOf(*this, p))
      if (b.C >= 2 && b.Kind >= 0) {
        // The cast comes before the product because it can pass 32 bits: 100000 sources with 50000
        // targets are 5000000000 synapses.
        synapses[b.Kind] += static_cast<size_t>(PopSize(p)) * b.C;
        records[b.Kind] += PopSize(p);
      }
  for (int k = 0; k < KindCount; ++k) {
    targets[k].reserve(synapses[k]);
    offsets[k].reserve(records[k] + 1);
    // The leading zero lets record r find its targets between offsets[r] and offsets[r + 1], so
    // the list is always one longer than the records.
    offsets[k].push_back(0);
  }
  for (size_t p = 0; p < Config.ConfSta.size(); ++p) {
    const std::vector<Block> blocks = BlocksOf(*this, p);
    for (uint32_t i = FirstNeuron[p]; i < FirstNeuron[p] + PopSize(p); ++i)
      for (const Block& b : blocks) {
        // Blocks with one target per source are left to BuildPerSynapse, so no connection is built
        // twice.
        if (b.C < 2 || b.Kind < 0) continue;
        const uint32_t first = FirstNeuron[b.Target];
        const uint32_t m = b.Self ? b.M - 1 : b.M;
        sampler.Draw(*Rng, m, b.C, picks);
        // Candidate numbering keeps the order, so the draw is sorted before it.
        sampler.SortDistinct(picks, m);
        for (uint32_t& v : picks) v = Candidate(b, first, i, v);
        std::vector<uint32_t>& tg = targets[b.Kind];
        tg.insert(tg.end(), picks.begin(), picks.end());
        offsets[b.Kind].push_back(tg.size());
        if (b.Kind < FastKind::Count) {
          SynFast2 rec;
          rec.PreID = i;
          // The picks are sorted by now, so PosID holds the record's lowest target. The complete
          // row is in the target list.
          rec.PosID = picks.front();
          rec.g = b.G;
          PSynFast[b.Kind].Recs.push_back(rec);
        } else if (b.Kind == KindNMDA) {
          SynSlow2 rec;
          rec.PreID = i;
          rec.PosID = picks.front();
          rec.g = b.G;
          PSynNMDA.Recs.push_back(rec);
        } else {
          SynGap2 rec;
          rec.PreID = i;
          rec.PosID = picks.front();
          rec.g = b.G;
          PSynCnd.Recs.push_back(rec);
          // A run gives the inclusive positions of this row in the list that later becomes
          // Partners. Three picks appended to five entries make a size of 8 and the run {5, 7}.
          PSynCnd.PartnerRuns.push_back(
              {static_cast<uint32_t>(tg.size() - picks.size()), static_cast<uint32_t>(tg.size() - 1)});
        }
      }
  }
  FinishPerSource(targets, offsets);
}

// Writes the two neurons and the weight and leaves the entry's other fields alone. The tables must
// already have their final size. Parallel builders may call it together as long as their positions
// differ.
void NetSimGnl2::SetSingle(int kind, size_t at, uint32_t pre, uint32_t pos, double g) {
  auto set = [=](auto& e) {
    e.PreID = pre;
    e.PosID = pos;
    e.g = g;
  };
  if (kind < FastKind::Count)
    set(SynFast1[at]);
  else if (kind == KindNMDA)
    set(SynNMDA1[at]);
  else
    set(SynCnd1[at]);
}

// Counts first and then fills tables of fixed size, continuing the Rng where BuildPerSource left
// it. The two must therefore run in that order to give the same network.
void NetSimGnl2::BuildPerSynapse() {
  const size_t pops = Config.ConfSta.size();
  // The connections whose source neurons have exactly one target, per population.
  std::vector<std::vector<Block>> blocks(pops);
  for (size_t p = 0; p < pops; ++p)
    for (const Block& b : BlocksOf(*this, p))
      if (b.C == 1 && b.Kind >= 0) blocks[p].push_back(b);
  auto percent = [pops](size_t p) { return static_cast<float>(p + 1) * 100.0f / static_cast<float>(pops); };

  size_t count[KindCount] = {0, 0, 0, 0, 0, 0};
  for (size_t p = 0; p < pops; ++p) {
    Log() << "calculate synapses size:" << percent(p) << "%        \r" << std::flush;
    for (const Block& b : blocks[p]) count[b.Kind] += PopSize(p);
  }
  Log() << "\n";
  // Table positions are 32-bit.
  const size_t fastTotal = count[0] + count[1] + count[2] + count[3];
  // Tested before the counts are narrowed to 32 bits below. The four fast kinds are tested as a
  // sum because they share one table.
  if (fastTotal > UINT32_MAX || count[KindNMDA] > UINT32_MAX || count[KindGap] > UINT32_MAX)
    throw std::runtime_error("the network has more than 4294967295 synapses of one kind in its per-synapse tables");
  size_t next[KindCount];
  next[FastKind::AMPA] = 0;
  // Each fast kind gets its own segment, one after the other. Counts 3, 2, 0, 4 give starts 0, 3,
  // 5, 5 and ends 3, 5, 5, 9, so an empty kind has equal start and end.
  for (int k = 1; k < FastKind::Count; ++k) next[k] = next[k - 1] + count[k - 1];
  EndAMPA1 = static_cast<uint32_t>(count[0]);
  EndGABA1 = EndAMPA1 + static_cast<uint32_t>(count[1]);
  EndACH1 = EndGABA1 + static_cast<uint32_t>(count[2]);
  EndGCL1 = EndACH1 + static_cast<uint32_t>(count[3]);
  SynFast1.assign(EndGCL1, SynFast2{});
  SynNMDA1.assign(count[KindNMDA], SynSlow2{});
  SynCnd1.assign(count[KindGap], SynGap2{});
  next[KindNMDA] = next[KindGap] = 0;

  for (size_t p = 0; p < pops; ++p) {
    Log() << "setup network:" << percent(p) << "%        \r" << std::flush;
    for (uint32_t i = FirstNeuron[p]; i < FirstNeuron[p] + PopSize(p); ++i)
      for (const Block& b : blocks[p]) {
        const uint32_t first = FirstNeuron[b.Target];
        // A target population of one neuron needs no draw and leaves the generator untouched. Self
        // cannot be set in that case, because BlocksOf would have lowered C to 0.
        const uint32_t target =
            b.M == 1 ? first : Candidate(b, first, i, TargetSampler::Below(*Rng, b.Self ? b.M - 1 : b.M));
        SetSingle(b.Kind, next[b.Kind]++, i, target, b.G);
      }
  }
}

namespace {

// Salts of the build streams: the targets of per-source records and of per-synapse entries.
constexpr uint64_t SaltRows = 0x726f7773ull, SaltSingles = 0x73696e67ull;

}  // namespace

// Plans the place of every record and entry first, sizes the tables, and then lets the workers
// draw. Since places are known in advance, workers write to separate positions without locks. When
// spread over processes, the number of kept targets is not known beforehand, so workers collect
// their parts and these are joined in worker order.
void NetSimGnl2::BuildByStreams() {
  const size_t pops = Config.ConfSta.size();
  std::vector<std::vector<Block>> blocks(pops);
  for (size_t p = 0; p < pops; ++p) blocks[p] = BlocksOf(*this, p);
  // Where every source's part lies: tables fill in source order, so within population p
  // source i's entries of kind k start at base + (i - first) × (per source), and block
  // b's at its place among the population's blocks of its kind.
  struct Place {
    size_t Record = 0, Target = 0;  // per-source tables: record index, target offset
    size_t Single = 0;              // per-synapse tables: entry index
  };
  std::vector<std::vector<Place>> at(pops);
  size_t records[KindCount] = {}, synapses[KindCount] = {}, singles[KindCount] = {};
  struct PerSource {
    size_t Records[KindCount] = {}, Targets[KindCount] = {}, Singles[KindCount] = {};
  };
  std::vector<PerSource> per(pops);
  for (size_t p = 0; p < pops; ++p) {
    at[p].resize(blocks[p].size());
    for (size_t bi = 0; bi < blocks[p].size(); ++bi) {
      const Block& b = blocks[p][bi];
      if (b.Kind < 0) continue;
      if (b.C >= 2) {
        // The running counts serve as the block's place within one source's part. Two blocks of
        // one kind with C = 3 and C = 5 get records 0 and 1 and target offsets 0 and 3, leaving 2
        // records and 8 targets per source.
        at[p][bi].Record = per[p].Records[b.Kind]++;
        at[p][bi].Target = per[p].Targets[b.Kind];
        per[p].Targets[b.Kind] += b.C;
      } else if (b.C == 1) {
        at[p][bi].Single = per[p].Singles[b.Kind]++;
      }
    }
  }
  // Population bases, then every block's absolute place for the population's first source.
  std::vector<PerSource> base(pops);
  for (size_t p = 0; p < pops; ++p)
    for (int k = 0; k < KindCount; ++k) {
      // The base is taken before this population's own totals are added, so it counts the
      // populations ahead of it.
      base[p].Records[k] = records[k];
      base[p].Targets[k] = synapses[k];
      base[p].Singles[k] = singles[k];
      records[k] += per[p].Records[k] * PopSize(p);
      synapses[k] += per[p].Targets[k] * PopSize(p);
      singles[k] += per[p].Singles[k] * PopSize(p);
    }
  // Table positions are 32-bit.
  const size_t fastSingles = singles[0] + singles[1] + singles[2] + singles[3];
  if (fastSingles > UINT32_MAX || singles[KindNMDA] > UINT32_MAX || singles[KindGap] > UINT32_MAX)
    throw std::runtime_error("the network has more than 4294967295 synapses of one kind in its per-synapse tables");
  std::vector<uint32_t> targets[KindCount];
  std::vector<size_t> offsets[KindCount];
  // Spread over processes, a process keeps only the targets it steps: the tables fill
  // in source order from each worker's part, and a record's offset first holds its count.
  std::vector<double> ownedShare(pops, 1.0);
  if (Spread)
    for (size_t p = 0; p < pops; ++p) {
      uint64_t mine = 0;
      // Testing only the start of a range is enough, because Partition makes each owned range
      // within a single population.
      for (const NeuRange& m : Owned)
        if (m.First >= FirstNeuron[p] && m.First < FirstNeuron[p] + PopSize(p)) mine += m.Last - m.First;
      ownedShare[p] = PopSize(p) > 0 ? static_cast<double>(mine) / PopSize(p) : 0.0;
    }
  for (int k = 0; k < KindCount; ++k) {
    offsets[k].resize(records[k] + 1);
    if (!Spread) {
      targets[k].resize(synapses[k]);
      offsets[k][records[k]] = synapses[k];
    }
  }
  if (Spread) {
    size_t expect[KindCount] = {};
    for (size_t p = 0; p < pops; ++p)
      for (const Block& b : blocks[p])
        if (b.Kind >= 0 && b.C >= 2) expect[b.Kind] += static_cast<size_t>(PopSize(p) * b.C * ownedShare[b.Target] * 1.02);
    // The estimate carries a margin of two percent plus 1024 entries. It only reserves memory, so
    // a low estimate costs a reallocation and not correctness.
    for (int k = 0; k < KindCount; ++k) targets[k].reserve(expect[k] + 1024);
  }
  // Records are sized for the sources of the whole network even when spread, so a source's record
  // number is the same in each process.
  for (int k = 0; k < FastKind::Count; ++k) PSynFast[k].Recs.resize(records[k]);
  PSynNMDA.Recs.resize(records[KindNMDA]);
  PSynCnd.Recs.resize(records[KindGap]);
  PSynCnd.PartnerRuns.resize(records[KindGap]);
  EndAMPA1 = static_cast<uint32_t>(singles[0]);
  EndGABA1 = EndAMPA1 + static_cast<uint32_t>(singles[1]);
  EndACH1 = EndGABA1 + static_cast<uint32_t>(singles[2]);
  EndGCL1 = EndACH1 + static_cast<uint32_t>(singles[3]);
  // Singles are planned per kind, and these starts move a fast kind's index into its segment of
  // the shared table.
  const size_t fastStart[FastKind::Count] = {0, EndAMPA1, EndGABA1, EndACH1};
  if (!Spread) {
    SynFast1.assign(EndGCL1, SynFast2{});
    SynNMDA1.assign(singles[KindNMDA], SynSlow2{});
    SynCnd1.assign(singles[KindGap], SynGap2{});
  }
  // A worker's kept part of its sources, spread over processes: targets and single
  // entries of each kind, in source order.
  struct Kept {
    std::vector<uint32_t> Targets[KindCount];
    std::vector<SynFast2> Fast[FastKind::Count];
    std::vector<SynSlow2> Nmda;
  };
  auto owns = [this](uint32_t n) {
    for (const NeuRange& m : Owned)
      if (n >= m.First && n < m.Last) return true;
    return false;
  };

  // The network depends on the first repeat's seed alone. Later repeats change the seed of the run
  // but keep these tables.
  const uint32_t seed = RepSeeds[0];
  // No more workers than neurons are used, and at least one even for an empty network.
  const int workers = static_cast<int>(std::min<uint64_t>(NThreads, std::max<uint32_t>(NeuNum, 1)));
  WorkerPool pool(workers);
  // Sampler and pick buffer exist once per worker, so that parallel draws do not share working
  // memory.
  std::vector<TargetSampler> samplers(static_cast<size_t>(workers));
  std::vector<std::vector<uint32_t>> picks(static_cast<size_t>(workers));
  std::vector<Kept> kept(Spread ? static_cast<size_t>(workers) : 0);
  std::vector<SynFast2> FastKept[FastKind::Count];
  auto percent = [pops](size_t p) { return static_cast<float>(p + 1) * 100.0f / static_cast<float>(pops); };
  for (size_t p = 0; p < pops; ++p) {
    Log() << "setup network:" << percent(p) << "%        \r" << std::flush;
    const uint32_t first = FirstNeuron[p], popSize = PopSize(p);
    // Spread, the sources go in chunks of about a million kept targets per worker (4 MB),
    // so that the workers' parts stay a small fraction of what the process keeps.
    uint32_t chunk = UINT32_MAX;
    if (Spread) {
      double kept = 0;
      for (const Block& b : blocks[p])
        if (b.Kind >= 0) kept += b.C * ownedShare[b.Target];
      // With 100 kept targets per source a worker gets 10485 sources, and four workers make a
      // chunk of 41940. The limits keep the share between 64 and 65536 sources.
      const double perWorker = std::clamp(std::floor(1048576.0 / std::max(kept, 1.0)), 64.0, 65536.0);
      chunk = static_cast<uint32_t>(perWorker) * static_cast<uint32_t>(workers);
    }
    // Without Spread the chunk is the largest 32-bit value, so one pass covers the population. An
    // empty population also gets one pass, with no sources in it.
    for (uint32_t c0 = 0; c0 < popSize || (c0 == 0 && popSize == 0); c0 += chunk) {
    const uint32_t size = std::min(chunk, popSize - c0);
    // Each worker draws a contiguous part of the population's sources; every source from
    // its own stream, so the network is the same for any split.
    pool.Run([&, p, first, size, c0](int w) {
      size_t from, to;
      PhaseRunner::Share(size, w, workers, from, to);
      // Share counts from the start of the chunk, and adding c0 makes q a position within the
      // population, which the place formulas below need.
      from += c0;
      to += c0;
      TargetSampler& sampler = samplers[static_cast<size_t>(w)];
      std::vector<uint32_t>& pick = picks[static_cast<size_t>(w)];
      for (size_t q = from; q < to; ++q) {
        const uint32_t i = first + static_cast<uint32_t>(q);
        // Rows and single targets draw from separate streams, so the draws of one sort of block do
        // not shift those of the other.
        Kernel::BuildStream rows = Kernel::BuildStream::Keyed(seed, i, SaltRows);
        Kernel::BuildStream single = Kernel::BuildStream::Keyed(seed, i, SaltSingles);
        for (size_t bi = 0; bi < blocks[p].size(); ++bi) {
          const Block& b = blocks[p][bi];
          if (b.Kind < 0 || b.C == 0) continue;
          const uint32_t tFirst = FirstNeuron[b.Target];
          const uint32_t m = b.Self ? b.M - 1 : b.M;
          const int k = b.Kind;
          if (b.C == 1) {
            const uint32_t target = b.M == 1 ? tFirst : Candidate(b, tFirst, i, TargetSampler::Below(single, m));
            if (Spread) {
              // Ownership is tested after the draw, so a source's stream advances alike in each
              // process and they agree on the network.
              if (!owns(target)) continue;
              Kept& mine = kept[static_cast<size_t>(w)];
              if (k < FastKind::Count)
                mine.Fast[k].push_back(SynFast2{i, target, b.G, 0.0f, 0.0f});
              else if (k == KindNMDA)
                mine.Nmda.push_back(SynSlow2{i, target, b.G, 0.0f, 0.0f});
              continue;
            }
            const size_t j = base[p].Singles[k] + q * per[p].Singles[k] + at[p][bi].Single;
            SetSingle(k, k < FastKind::Count ? fastStart[k] + j : j, i, target, b.G);
            continue;
          }
          sampler.Draw(rows, m, b.C, pick);
          // Candidate numbering keeps the order, so the draw is sorted before it.
          sampler.SortDistinct(pick, m);
          // Base, whole sources before this one, then the block's place within the source. In the
          // example of C = 3 and C = 5, source q = 2 and the second block lie at base + 2 × 2 + 1
          // = 5 records and base + 2 × 8 + 3 = 19 targets.
          const size_t r = base[p].Records[k] + q * per[p].Records[k] + at[p][bi].Record;
          const size_t t0 = base[p].Targets[k] + q * per[p].Targets[k] + at[p][bi].Target;
          // The lowest target of the full draw is taken even if another process owns it, so the
          // record does not depend on the partition.
          const uint32_t lowest = Candidate(b, tFirst, i, pick[0]);
          if (Spread) {
            std::vector<uint32_t>& mine = kept[static_cast<size_t>(w)].Targets[k];
            const size_t before = mine.size();
            for (size_t c = 0; c < pick.size(); ++c) {
              const uint32_t n = Candidate(b, tFirst, i, pick[c]);
              if (owns(n)) mine.push_back(n);
            }
            offsets[k][r] = mine.size() - before;
          } else {
            for (size_t c = 0; c < pick.size(); ++c) targets[k][t0 + c] = Candidate(b, tFirst, i, pick[c]);
            offsets[k][r] = t0;
          }
          if (k < FastKind::Count) {
            PSynFast[k].Recs[r] = SynFast2{i, lowest, b.G, 0.0f, 0.0f};
          } else if (k == KindNMDA) {
            PSynNMDA.Recs[r] = SynSlow2{i, lowest, b.G, 0.0f, 0.0f};
          } else {
            PSynCnd.Recs[r] = SynGap2{i, lowest, b.G};
            PSynCnd.PartnerRuns[r] = {static_cast<uint32_t>(t0), static_cast<uint32_t>(t0 + pick.size() - 1)};
          }
        }
      }
    });
    // The workers' parts in worker order: in source order.
    for (Kept& mine : kept) {
      for (int k = 0; k < KindCount; ++k) {
        targets[k].insert(targets[k].end(), mine.Targets[k].begin(), mine.Targets[k].end());
        // Clearing empties the part for the next chunk; otherwise its targets would be appended
        // again.
        mine.Targets[k].clear();
      }
      for (int k = 0; k < FastKind::Count; ++k) {
        // The fast kinds stay apart until all populations are done, because each must form one
        // unbroken segment of SynFast1. NMDA has its own table and can be appended at once.
        std::vector<SynFast2>& f = mine.Fast[k];
        FastKept[k].insert(FastKept[k].end(), f.begin(), f.end());
        f.clear();
      }
      SynNMDA1.insert(SynNMDA1.end(), mine.Nmda.begin(), mine.Nmda.end());
      mine.Nmda.clear();
    }
    }
  }
  Log() << "\n";
  if (Spread) {
    // The counts become offsets; the fast segments follow each other.
    for (int k = 0; k < KindCount; ++k) {
      // Turns counts into starts in place, saving each count before it is overwritten. Counts 2,
      // 0, 3 become 0, 2, 2 with 5 as the closing entry, so a record without kept targets has an
      // empty row.
      size_t sum = 0;
      for (size_t r = 0; r < records[k]; ++r) {
        const size_t c = offsets[k][r];
        offsets[k][r] = sum;
        sum += c;
      }
      offsets[k][records[k]] = sum;
    }
    SynFast1.clear();
    uint32_t* ends[FastKind::Count] = {&EndAMPA1, &EndGABA1, &EndACH1, &EndGCL1};
    for (int k = 0; k < FastKind::Count; ++k) {
      SynFast1.insert(SynFast1.end(), FastKept[k].begin(), FastKept[k].end());
      // Swapping with an empty vector gives the memory back at once, so the copies do not pile up
      // beside SynFast1.
      std::vector<SynFast2>().swap(FastKept[k]);
      *ends[k] = static_cast<uint32_t>(SynFast1.size());
    }
  }
  FinishPerSource(targets, offsets);
}

// Takes over both arrays, which must have one entry per table kind, and leaves their fast and gap
// target lists freed or moved away.
void NetSimGnl2::FinishPerSource(std::vector<uint32_t>* targets, std::vector<size_t>* offsets) {
  for (int k = 0; k < FastKind::Count; ++k) {
    // Counted here because the list is given up a few lines later.
    TotSynapses += targets[k].size();
    // The event-driven step delivers along each record's own row of targets and needs
    // the by-target order only for the network log.
    if (Literal) {
      OrderSlots(PSynFast[k], targets[k], offsets[k], NeuNum);
      std::vector<uint32_t>().swap(targets[k]);
      std::vector<size_t>().swap(offsets[k]);
    } else {
      PSynFast[k].RowTargets = std::move(targets[k]);
      PSynFast[k].RowStart = std::move(offsets[k]);
    }
  }
  OrderSlots(PSynNMDA, targets[KindNMDA], offsets[KindNMDA], NeuNum);
  OrderSlots(PSynCnd, targets[KindGap], offsets[KindGap], NeuNum);
  // The partner list may move only after OrderSlots has read it. Its order stays as drawn, which
  // is what the positions in PartnerRuns refer to.
  PSynCnd.Partners = std::move(targets[KindGap]);
  TotSynapses += PSynNMDA.Slots.size() + PSynCnd.Slots.size();
}

void NetSimGnl2::WriteNetworkLog(const std::string& fileName) { logDataWrite(fileName); }

// Sorts the per-synapse tables by target and indexes them. The sort comes before the runs, which
// are positions in the sorted table.
void NetSimGnl2::PostSetPp() {
  const uint32_t ends[FastKind::Count + 1] = {0, EndAMPA1, EndGABA1, EndACH1, EndGCL1};
  for (int k = 0; k < FastKind::Count; ++k) {
    FastIdx[k].Begin = ends[k];
    FastIdx[k].End = ends[k + 1];
    // Sorting stays within one kind's segment, so the ends computed by the builders remain valid.
    SortByTarget(SynFast1, ends[k], ends[k + 1]);
    BuildPosRuns(SynFast1, FastIdx[k]);
  }
  NMDAIdx.Begin = CndIdx.Begin = 0;
  NMDAIdx.End = static_cast<uint32_t>(SynNMDA1.size());
  CndIdx.End = static_cast<uint32_t>(SynCnd1.size());
  SortByTarget(SynNMDA1, 0, NMDAIdx.End);
  SortByTarget(SynCnd1, 0, CndIdx.End);
  BuildPosRuns(SynNMDA1, NMDAIdx);
  BuildPosRuns(SynCnd1, CndIdx);
  BuildPreOrder(SynCnd1, CndIdx);
  TotSynapses += SynFast1.size() + SynNMDA1.size() + SynCnd1.size();
}

// Rebuilds the network from the configuration. The order matters: partition needs the numbering,
// parameters need the allocated arrays, and the tables need the seeds and the partition.
void NetSimGnl2::SetPp(int threads, int) {
  dt = Dt;
  StepLength = dt;
  NThreads = threads < 1 ? 1u : static_cast<unsigned>(threads);
  // Runner and Stepper are both dropped during setup, since MakeRunner creates them as a pair and
  // the later checks test only Runner.
  Runner.reset();
  ChooseSeeds();

  NumberNeurons();
  Partition();
  const uint32_t total = TotalNeurons;
  TotSynapses = 0;
  Stepper.reset();
  Allocate(total);

  SetNeuronPars();
  // The literal stepper always gets the serial builders. They leave SynFast1 and the record lists
  // in the layout that PostSetPp expects, as does the parallel builder.
  if (SerialBuild || Literal) {
    BuildPerSource();
    BuildPerSynapse();
  } else {
    BuildByStreams();
  }
  PostSetPp();
  SetOut();
}

void NetSimGnl2::ApplyEvent(const TmEvt& e) {
  if (e.Target >= FirstNeuron.size()) return;
  const uint32_t first = FirstNeuron[e.Target], last = first + PopNeurons[e.Target];
  if (e.Type == EventType::ChangeExtFreq) {
    const int k = ExtKindOf(e.Receptor);
    if (k < 0) return;
    const float rate = e.Variable1 * dt * 0.001f;
    FillKept(Ext.ExtRate[k], first, last, rate);
  } else if (e.Type == EventType::CurrentInjec) {
    // Noise counts as on when either value is nonzero, so a mean of 0 with a deviation of 2 still
    // sets the flag. An event with both at zero switches it off.
    const bool on = e.Variable1 != 0.0f || e.Variable2 != 0.0f;
    EachKept(first, last, [&](uint32_t b, uint32_t end) {
      for (uint32_t n = b; n < end; ++n) {
        Ext.NoiseMean[n] = e.Variable1;
        Ext.NoiseStddev[n] = e.Variable2;
        if (on)
          MemVar.Flags[n] |= SpkBit::NoiseOn;
        else
          MemVar.Flags[n] &= ~SpkBit::NoiseOn;
      }
    });
  }
  // Called after the arrays are written, so the stepper is notified with the new values in place.
  // Before the first runner exists there is no stepper to tell.
  if (Stepper) Stepper->InputsChanged();
}

uint64_t NetSimGnl2::RepeatSteps(bool& endless) {
  const TmEvt* last = LastEvent();
  endless = last && last->NoLimit;
  SetMsSteps(dt);
  if (endless) return std::numeric_limits<uint64_t>::max();
  // Without any event there is nothing to set an end, so the repeat has no steps.
  if (!last) return 0;
  // Event time is in seconds and dt in milliseconds: 2 s with dt = 0.5 gives 4000 steps. A partial
  // step at the end is dropped.
  const float steps = std::floor(1000.0f * last->Time / dt);
  // Converting a float beyond the 64-bit range is undefined, so such values become the maximum.
  // The literal itself rounds to 2^64 in float.
  if (steps >= 18446744073709551615.0f) return std::numeric_limits<uint64_t>::max();
  return steps > 0.0f ? static_cast<uint64_t>(steps) : 0;
}

// Resets state, rates and generator for the current repeat. The synapse tables are left as built,
// so repeats differ in their seed and not in their connections.
void NetSimGnl2::RepeatInit() {
  VarInit();
  ResetExtRates();
  // Repeat counts from 1, and a number beyond the list falls back to the last seed.
  const size_t seedIdx = std::min(static_cast<size_t>(std::max(Repeat, 1) - 1), RepSeeds.size() - 1);
  Rng = std::make_unique<std::mt19937>(RepSeeds[seedIdx]);
  // MakeRunner also creates the stepper, so it must come before the calls on Stepper below.
  if (!Runner) MakeRunner();
  Stepper->RepeatInit(RepSeeds[seedIdx]);
  // Only the IsynSeparatedSum record reads the currents of the last integrated step.
  Stepper->KeepCurrents(std::any_of(Outputs.begin(), Outputs.end(),
                                    [](const OutCtr& o) { return o.TypeCode == OutType::IsynSeparatedSum; }));
}

void NetSimGnl2::PrepareRun(int, int) {
  if (!Runner) MakeRunner();
  // Each process counted the synapses it keeps.
  if (Spread) TotSynapses = Distributed::Sum(TotSynapses);
}

bool NetSimGnl2::StopNow() const {
  // Spread processes must leave the loop at the same step, so the stepper's agreed answer replaces
  // the local one.
  if (Spread && Stepper) return Stepper->StopAgreed();
  return NetSim::StopNow();
}

void NetSimGnl2::Partition() {
  const int procs = Distributed::Size(), me = Distributed::Rank();
  Spread = procs > 1;
  // The full network log lists every neuron's parameters from the writer's arrays.
  KeepAll = !Spread || (Writes && !Reporter.NetworkLogSummary);
  Owned.clear();
  Parts.clear();
  if (!Spread) return;
  // Every population in contiguous parts, one per process in process order.
  const size_t pops = PopNeurons.size();
  // Parts are ordered by process and then by population, so process r's part of population p is at
  // r × pops + p. Empty parts are kept in Parts to hold that position but are left out of Owned.
  for (int r = 0; r < procs; ++r)
    for (size_t p = 0; p < pops; ++p) {
      const uint64_t n = PopNeurons[p];
      // Neighbouring parts share a bound, so they leave no gap or overlap: 10 neurons on 3
      // processes split at 0, 3, 6 and 10. The product is formed in 64 bits so that it cannot
      // overflow.
      const auto part = [&](int k) { return FirstNeuron[p] + static_cast<uint32_t>(n * static_cast<uint64_t>(k) / static_cast<uint64_t>(procs)); };
      Parts.push_back({part(r), part(r + 1)});
      if (r == me && Parts.back().Last > Parts.back().First) Owned.push_back(Parts.back());
    }
}

// Creates the stepper for the chosen mode and lets it register its phases with the new runner,
// using the model flags as they are now.
void NetSimGnl2::MakeRunner() {
  Runner = std::make_unique<PhaseRunner>(static_cast<int>(NThreads));
  if (Literal)
    Stepper = std::make_unique<LiteralStepGnl2>(*this);
  else
    Stepper = MakeEventStepGnl2(*this);
  Stepper->Prepare(*Runner, ModelFlags, StepCount);
}

void NetSimGnl2::StepModel() {
  if (!Runner) MakeRunner();
  Runner->RunStep();
}

void NetSimGnl2::CollectSpikes(std::vector<uint32_t>& spikes) const {
  // Before a stepper exists, the spikes are read from the state flags instead.
  if (Stepper)
    Stepper->Spikes(spikes);
  else
    StepperGnl2::ScanSpikes(*this, spikes);
}

NetSim::FloatView NetSimGnl2::Potentials(uint32_t p) const {
  // The view points straight into Vm at the population's first neuron, so it holds only as long as
  // that array keeps its storage.
  return {reinterpret_cast<const char*>(MemVar.Vm.data() + FirstNeuron[p]), sizeof(float), 0.001};
}
