#include "models/gp4/EqsLIF_gp4.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// The value of gate field f of a link: 0 AMPA, 1 GABA, 2 NMDA.
float Nlink::*GateField(uint8_t f) { return f == 0 ? &Nlink::AMPA : f == 1 ? &Nlink::GABA : &Nlink::NMDA; }

float GateTau(const ConTab_gp2& c, uint8_t f) { return f == 0 ? c.AMPA_tst : f == 1 ? c.GABA_tst : c.NMDA_tst; }

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

constexpr uint32_t AllTargets = UINT32_MAX;

void CopyFollowersOf(const std::vector<std::vector<Gp4Wiring::LinkGate>>& plan, std::vector<Neuron_gp4>& pops,
                     uint32_t target) {
  for (size_t k = 0; k < plan.size() && k < pops.size(); ++k) {
    std::vector<ConTab_gp2>& cons = pops[k].Cons;
    for (const Gp4Wiring::LinkGate& gate : plan[k]) {
      if (gate.Leader < 0 || gate.Con >= cons.size()) continue;
      const Gp4Wiring::LinkGate& lead = plan[k][static_cast<size_t>(gate.Leader)];
      if (lead.Con >= cons.size()) continue;
      ConTab_gp2& con = cons[gate.Con];
      if (target != AllTargets && con.Target != target) continue;
      const std::vector<Nlink>& from = cons[lead.Con].Links;
      float Nlink::*field = GateField(gate.Field);
      float Nlink::*leadField = GateField(lead.Field);
      const size_t m = std::min({con.Links.size(), from.size(), pops[k].Neus.size()});
      for (size_t j = 0; j < m; ++j) con.Links[j].*field = from[j].*leadField;
    }
  }
}
}  // namespace

void Gp4Wiring::CopyFollowers(std::vector<Neuron_gp4>& pops, uint32_t target) const {
  CopyFollowersOf(Gates, pops, target);
}

void Gp4Wiring::CopyFollowers(std::vector<Neuron_gp4>& pops) const { CopyFollowersOf(Gates, pops, AllTargets); }

void Gp4Wiring::Build(std::vector<Neuron_gp4>& pops) {
  CopyFollowers(pops);
  const size_t count = pops.size();
  FirstSlot.assign(count, 0);
  Drives.assign(count, {});
  Gaps.assign(count, {});
  Gates.assign(count, {});
  uint32_t slot = 0;
  for (size_t k = 0; k < count; ++k) {
    FirstSlot[k] = slot;
    const std::vector<ConTab_gp2>& cons = pops[k].Cons;
    const size_t n = pops[k].Neus.size();
    std::vector<LinkGate>& gates = Gates[k];
    for (uint32_t c = 0; c < cons.size(); ++c) {
      const ConTab_gp2& con = cons[c];
      if (con.Target < count) {
        if (con.AMPA || con.GABA || con.NMDA) Drives[con.Target].push_back({slot, con.AMPA, con.GABA, con.NMDA});
        if (con.GAP) Gaps[con.Target].push_back({static_cast<uint32_t>(k), con.GAP_MeanG});
      }
      ++slot;
      const bool flags[3] = {con.AMPA, con.GABA, con.NMDA};
      for (uint8_t f = 0; f < 3; ++f) {
        if (!flags[f]) continue;
        const size_t m = con.Links.size() < n ? con.Links.size() : n;
        float Nlink::*field = GateField(f);
        int32_t leader = -1;
        for (size_t g = 0; ShareLinks && g < gates.size() && leader < 0; ++g) {
          const LinkGate& other = gates[g];
          if (other.Leader >= 0) continue;
          const ConTab_gp2& oc = cons[other.Con];
          const size_t om = oc.Links.size() < n ? oc.Links.size() : n;
          // A spike adds 1 to a fast gating and NMDA_as (1 - s) to an NMDA gating.
          if (om != m || (other.Field == 2) != (f == 2) || !SameBits(GateTau(oc, other.Field), GateTau(con, f)) ||
              (f == 2 && !SameBits(oc.NMDA_as, con.NMDA_as)))
            continue;
          float Nlink::*ofield = GateField(other.Field);
          bool same = true;
          for (size_t j = 0; j < m && same; ++j) same = SameBits(oc.Links[j].*ofield, con.Links[j].*field);
          if (same) leader = static_cast<int32_t>(g);
        }
        gates.push_back({c, f, leader});
      }
    }
  }
  Slots.assign(slot, DriveSlot());
  Last.assign(slot, DriveSlot());
  HasGaps = false;
  for (const std::vector<GapIn>& g : Gaps) HasGaps = HasGaps || !g.empty();
}

void Gp4Wiring::ClearSlots() {
  for (DriveSlot& s : Slots) s = DriveSlot();
  for (DriveSlot& s : Last) s = DriveSlot();
}

namespace {

constexpr uint64_t MinStdM = std::minstd_rand0::modulus;

// a b mod (2^31 - 1) for a, b below the modulus, by folding the high bits back in.
constexpr uint64_t MulMod(uint64_t a, uint64_t b) {
  uint64_t p = a * b;
  p = (p & MinStdM) + (p >> 31);
  p = (p & MinStdM) + (p >> 31);
  return p >= MinStdM ? p - MinStdM : p;
}

constexpr uint64_t MinStdPower(int k) {
  uint64_t r = 1;
  for (int i = 0; i < k; ++i) r = MulMod(r, std::minstd_rand0::multiplier);
  return r;
}

// c of engine output x, as UniformVar::FromOutput computes it (x - 1 fits in 32 bits).
inline float Unit(uint64_t x) {
  const float c = static_cast<float>(static_cast<int32_t>(x - 1)) * 0x1p-31f;
  return c < 1.0f ? c : 0.99999994f;
}

// raw[0, count): the `count` engine outputs that follow output `prev`. Eight interleaved
// strides of the sequence (each advancing by the eighth power of the multiplier) keep the
// multiplications independent of each other.
void NextOutputs(uint32_t prev, uint32_t* raw, size_t count) {
  constexpr size_t K = 8;
  constexpr uint64_t A = std::minstd_rand0::multiplier, AK = MinStdPower(K);
  static_assert(MinStdPower(1) == A);
  uint64_t x = prev;
  size_t i = 0;
  for (; i < K && i < count; ++i) raw[i] = static_cast<uint32_t>(x = MulMod(x, A));
  for (; i + K <= count; i += K)
    for (size_t j = 0; j < K; ++j) raw[i + j] = static_cast<uint32_t>(MulMod(raw[i + j - K], AK));
  for (; i < count; ++i) raw[i] = static_cast<uint32_t>(MulMod(raw[i - 1], A));
}

// The uniform variate of each output, as UniformVar::Canonical computes it.
void ToUnits(const uint32_t* raw, float* u, size_t count) {
  for (size_t i = 0; i < count; ++i) u[i] = Unit(raw[i]);
}

// Adds g (V_j - V_m) for every source neuron j, in source order, to the current of every
// target neuron m. The targets are independent, so they are taken several at a time;
// each one's sum keeps its order. Lanes is the vector of targets taken at once.
template <class Lanes, size_t B>
inline size_t AddGapBlocks(float* __restrict cur, const float* __restrict vt, size_t m, size_t nt,
                           const float* __restrict vs, size_t ns, float g) {
  constexpr size_t L = sizeof(Lanes) / sizeof(float);
  // B vectors of targets at once: B independent sums hide the latency of each addition.
  for (; m + B * L <= nt; m += B * L) {
    Lanes c[B], v[B];
    for (size_t b = 0; b < B; ++b) {
      std::memcpy(&c[b], cur + m + b * L, sizeof(Lanes));
      std::memcpy(&v[b], vt + m + b * L, sizeof(Lanes));
    }
    for (size_t j = 0; j < ns; ++j) {
      const float x = vs[j];
      for (size_t b = 0; b < B; ++b) c[b] += g * (x - v[b]);
    }
    for (size_t b = 0; b < B; ++b) std::memcpy(cur + m + b * L, &c[b], sizeof(Lanes));
  }
  return m;
}

template <class Lanes>
inline void AddGapLanes(float* __restrict cur, const float* __restrict vt, size_t nt, const float* __restrict vs,
                        size_t ns, float g) {
  size_t m = AddGapBlocks<Lanes, 8>(cur, vt, 0, nt, vs, ns, g);
  m = AddGapBlocks<Lanes, 1>(cur, vt, m, nt, vs, ns, g);
  for (; m < nt; ++m) {
    const float v = vt[m];
    float c = cur[m];
    for (size_t j = 0; j < ns; ++j) c += g * (vs[j] - v);
    cur[m] = c;
  }
}

typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

void AddGapBase(float* cur, const float* vt, size_t nt, const float* vs, size_t ns, float g) {
  AddGapLanes<Lanes4>(cur, vt, nt, vs, ns, g);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same on eight lanes where the processor has them. AVX2 without FMA: every product
// and sum is still rounded on its own, as in the plain version.
__attribute__((target("avx2"))) void AddGapWide(float* cur, const float* vt, size_t nt, const float* vs, size_t ns,
                                                float g) {
  AddGapLanes<Lanes8>(cur, vt, nt, vs, ns, g);
}

void AddGap(float* cur, const float* vt, size_t nt, const float* vs, size_t ns, float g) {
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? AddGapWide : AddGapBase)(cur, vt, nt, vs, ns, g);
}
#else
void AddGap(float* cur, const float* vt, size_t nt, const float* vs, size_t ns, float g) {
  AddGapBase(cur, vt, nt, vs, ns, g);
}
#endif

template <class T>
T* Grown(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

}  // namespace

namespace {

typedef int32_t Mask4 __attribute__((vector_size(16)));

// Every lane of a vector set to x.
inline Lanes4 Splat(float x) { return Lanes4{x, x, x, x}; }

// External gating of one receptor for every neuron: an external spike (b > u) makes the
// gating jump, otherwise it decays; the current gains (s g + a_i) (E - V), divided by the
// NMDA block when Blocked, with a_i the drive less the population's own spike (aOwn) for
// a neuron that just emitted one. Four neurons at a time on vector lanes, each lane
// computing exactly what the one-neuron loop below computes; both outcomes of the
// external-spike test are computed and one kept.
template <int S, bool Blocked, class Bump>
void Receptor(float* __restrict gate, float* __restrict cur, const float* __restrict u, const float* __restrict v,
              const float* __restrict own, const float* __restrict block, size_t n, float tau, float g, float rev,
              float a, float aOwn, float b, Bump bump) {
  size_t i = 0;
  const Lanes4 bv = Splat(b), av = Splat(a), aOwnV = Splat(aOwn), zero = Splat(0.0f);
  for (; i + 4 <= n; i += 4) {
    Lanes4 s0, uu, vv, ov, c;
    std::memcpy(&s0, gate + i, sizeof s0);
    std::memcpy(&uu, u + i, sizeof uu);
    std::memcpy(&vv, v + i, sizeof vv);
    std::memcpy(&ov, own + i, sizeof ov);
    std::memcpy(&c, cur + i, sizeof c);
    const Lanes4 jumped = bump(s0), decayed = EqsLIF_gp4::Decay<S>(s0, tau);
    const Mask4 spike = bv > uu;
    const Lanes4 s = spike ? jumped : decayed;
    std::memcpy(gate + i, &s, sizeof s);
    const Mask4 isOwn = ov > zero;
    const Lanes4 term = (s * g + (isOwn ? aOwnV : av)) * (rev - vv);
    if constexpr (Blocked) {
      Lanes4 bl;
      std::memcpy(&bl, block + i, sizeof bl);
      c += term / bl;
    } else {
      c += term;
    }
    std::memcpy(cur + i, &c, sizeof c);
  }
  for (; i < n; ++i) {
    float s = gate[i];
    s = b > u[i] ? bump(s) : EqsLIF_gp4::Decay<S>(s, tau);
    gate[i] = s;
    const float term = (s * g + (own[i] > 0.0f ? aOwn : a)) * (rev - v[i]);
    if constexpr (Blocked)
      cur[i] += term / block[i];
    else
      cur[i] += term;
  }
}

}  // namespace

// Activation of one population, as the receptors, the noise and the membrane take it:
// every AMPA draw, then every GABA draw, then every NMDA draw (all drawn first), each
// receptor's term added to each neuron's current in that order, then one noise variate
// per integrating neuron in neuron order, then the membrane step. Each stage is one pass
// over the neurons' working arrays.
template <int S>
void EqsLIF_gp4::ActivationT(Neuron_gp4& p, uint32_t k) {
  float ampa = 0.0f, gaba = 0.0f, nmda = 0.0f;
  for (const Gp4Wiring::DriveIn& in : Wiring->Drives[k]) {
    const DriveSlot& slot = Wiring->Last[in.Slot];
    if (in.AMPA) ampa += slot.AMPA;
    if (in.GABA) gaba += slot.GABA;
    if (in.NMDA) nmda += slot.NMDA;
  }
  const size_t n = p.Neus.size();
  if (n == 0) {
    p.AMPADrive = p.GABADrive = p.NMDADrive = 0.0f;
    return;
  }
  // The step's 3n uniform draws; the engine's first output gives its state.
  uint32_t* raw = Grown(Raw, 3 * n);
  raw[0] = static_cast<uint32_t>(p.Stim.Engine());
  NextOutputs(raw[0], raw + 1, 3 * n - 1);
  float* u = Grown(Draws, 3 * n);
  ToUnits(raw, u, 3 * n);
  uint32_t state = raw[3 * n - 1];
  float* cur = Grown(Cur, n);
  float* v = Grown(Vm, n);
  float* block = Grown(Block, n);
  float* own = Grown(Own, n);
  NeuVar* neus = p.Neus.data();
  const NeuPar_gp& par = p.Par;
  const bool selfSti = par.SelfSti;
  for (size_t i = 0; i < n; ++i) {
    cur[i] = neus[i].I;
    v[i] = neus[i].V;
    own[i] = selfSti && neus[i].Spike ? 1.0f : 0.0f;
  }
  const RepPar2_gp2& N = p.NMDA;
  const float mg = N.Mg;
  for (size_t i = 0; i < n; ++i) block[i] = 1.0f + std::exp(-62.0f * v[i]) * mg / 3.57f;

  static_assert(sizeof(RepVar1_gp) == sizeof(float));
  auto gates = [](std::vector<RepVar1_gp>& ext) { return reinterpret_cast<float*>(ext.data()); };
  auto plusOne = [](auto s) { return s + 1.0f; };
  const RepPar1_gp2 &A = p.AMPA, &G = p.GABA;
  Receptor<S, false>(gates(p.ExtAMPA), cur, u, v, own, nullptr, n, A.Tau, A.g, A.RevPot, ampa, ampa - A.MeanG,
                     p.Stim.AMPAProb, plusOne);
  Receptor<S, false>(gates(p.ExtGABA), cur, u + n, v, own, nullptr, n, G.Tau, G.g, G.RevPot, gaba, gaba - G.MeanG,
                     p.Stim.GABAProb, plusOne);
  const float alpha = N.AlphaS;
  Receptor<S, true>(gates(p.ExtNMDA), cur, u + 2 * n, v, own, block, n, N.TauS, N.g, N.RevPot, nmda,
                    nmda - N.MeanG, p.Stim.NMDAProb, [alpha](auto s) { return s + alpha * (1.0f - s); });

  // Noise for every neuron that integrates in this step, from the outputs that follow,
  // drawn ahead in chunks; the engine ends after the last one the noise used.
  GaussVar noise = p.Stim.Noise;
  size_t integrating = 0;
  for (size_t i = 0; i < n; ++i) integrating += !neus[i].Refractory;
  // A pair of draws is kept for two variates with probability pi/4, so a population
  // usually needs a second chunk.
  const size_t chunk = integrating + 16;
  uint32_t* nraw = Grown(NoiseRaw, chunk);
  float* nu = Grown(NoiseDraws, chunk);
  size_t pos = 0, avail = 0;
  auto next = [&]() {
    if (pos == avail) {
      NextOutputs(avail ? nraw[avail - 1] : state, nraw, chunk);
      ToUnits(nraw, nu, chunk);
      pos = 0;
      avail = chunk;
    }
    state = nraw[pos];
    return nu[pos++];
  };
  for (size_t i = 0; i < n; ++i)
    if (!neus[i].Refractory) cur[i] += noise.Draw(next);
  p.Stim.Engine.seed(state);
  p.Stim.Noise = noise;

  // Refractory neurons step their counter; the others integrate
  // dV/dt = (I - g (V - El)) / Cm with I held over the step.
  const float g = par.g, el = par.El, cm = par.Cm, vth = par.Vth, resetV = 0.001f * par.Vreset;
  for (size_t i = 0; i < n; ++i) {
    NeuVar& nv = neus[i];
    if (nv.Refractory) {
      firing(nv, par, resetV);
    } else {
      const float current = cur[i];
      nv.V = Step<S>(v[i], [current, g, el, cm](float x) { return (current - g * (x - el)) / cm; });
      if (nv.V > vth) {
        nv.Refractory = true;
        firing(nv, par, resetV);
      }
    }
    nv.I = 0.0f;
  }
  p.AMPADrive = p.GABADrive = p.NMDADrive = 0.0f;
}

template <int S>
void EqsLIF_gp4::SpikeT(Neuron_gp4& p, uint32_t k) {
  const NeuVar* neus = p.Neus.data();
  const size_t n = p.Neus.size();
  DriveSlot* slots = Wiring->Slots.data() + Wiring->FirstSlot[k];
  const std::vector<Gp4Wiring::LinkGate>& gates = Wiring->Gates[k];
  float* sums = Grown(GateSums, gates.size());
  for (size_t gi = 0; gi < gates.size(); ++gi) {
    const Gp4Wiring::LinkGate& gate = gates[gi];
    ConTab_gp2& con = p.Cons[gate.Con];
    Nlink* links = con.Links.data();
    const size_t m = con.Links.size() < n ? con.Links.size() : n;
    float Nlink::*field = GateField(gate.Field);
    float sum = 0.0f;
    if (gate.Leader >= 0) {
      sum = sums[gate.Leader];
    } else {
      // Bumps (on a spike) or decays every link's gating; sums them in link order.
      auto integrate = [&](float tau, auto bump) {
        for (size_t j = 0; j < m; ++j) {
          float& s = links[j].*field;
          s = neus[j].Spike ? bump(s) : Decay<S>(s, tau);
          sum += s;
        }
      };
      if (gate.Field == 2) {
        const float as = con.NMDA_as;
        integrate(con.NMDA_tst, [as](float s) { return s + as * (1.0f - s); });
      } else {
        integrate(GateTau(con, gate.Field), [](float s) { return s + 1.0f; });
      }
    }
    sums[gi] = sum;
    DriveSlot& slot = slots[gate.Con];
    if (gate.Field == 0) slot.AMPA = con.AMPA_MeanG * sum;
    else if (gate.Field == 1) slot.GABA = con.GABA_MeanG * sum;
    else slot.NMDA = con.NMDA_MeanG * sum;
  }
  // Gap currents into this population, summed per neuron in source order; they enter
  // the next activation together with the synaptic currents.
  const std::vector<Gp4Wiring::GapIn>& gaps = Wiring->Gaps[k];
  if (gaps.empty()) return;
  float* cur = Grown(GapI, n);
  float* vt = Grown(GapV, n);
  NeuVar* targets = p.Neus.data();
  for (size_t m = 0; m < n; ++m) cur[m] = targets[m].I, vt[m] = targets[m].V;
  for (const Gp4Wiring::GapIn& gap : gaps) {
    const std::vector<NeuVar>& src = (*Pops)[gap.Source].Neus;
    float* vs = Grown(SrcV, src.size());
    for (size_t j = 0; j < src.size(); ++j) vs[j] = src[j].V;
    AddGap(cur, vt, n, vs, src.size(), gap.G);
  }
  for (size_t m = 0; m < n; ++m) targets[m].I = cur[m];
}
void EqsLIF_gp4::Activation(uint32_t k) {
  Neuron_gp4& p = (*Pops)[k];
  switch (Gp4Solver::Kind(Solver)) {
    case Gp4Solver::RK4: ActivationT<Gp4Solver::RK4>(p, k); break;
    case Gp4Solver::Euler: ActivationT<Gp4Solver::Euler>(p, k); break;
    default: ActivationT<Gp4Solver::Heun>(p, k); break;
  }
}

void EqsLIF_gp4::Spike(uint32_t k) {
  Neuron_gp4& p = (*Pops)[k];
  switch (Gp4Solver::Kind(Solver)) {
    case Gp4Solver::RK4: SpikeT<Gp4Solver::RK4>(p, k); break;
    case Gp4Solver::Euler: SpikeT<Gp4Solver::Euler>(p, k); break;
    default: SpikeT<Gp4Solver::Heun>(p, k); break;
  }
}
