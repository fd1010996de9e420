#include "models/gp4/EqsLIF_gp4.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// The value of gate field f of a link: 0 AMPA, 1 GABA, 2 NMDA.
float Nlink::*GateField(uint8_t f) { return f == 0 ? &Nlink::AMPA : f == 1 ? &Nlink::GABA : &Nlink::NMDA; }

float GateTau(const ConTab_gp2& c, uint8_t f) { return f == 0 ? c.AMPA_tst : f == 1 ? c.GABA_tst : c.NMDA_tst; }

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace

void Gp4Wiring::Build(const std::vector<Neuron_gp4>& pops) {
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
        for (size_t g = 0; g < gates.size() && leader < 0; ++g) {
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
}

void Gp4Wiring::ClearSlots() {
  for (DriveSlot& s : Slots) s = DriveSlot();
}

namespace {

// Fills u[0, count) with the next `count` uniform variates of the engine, as
// UniformVar::Canonical draws them one by one, and leaves the engine after the last.
void DrawUniforms(std::minstd_rand0& engine, float* u, size_t count) {
  if (count == 0) return;
  constexpr uint64_t M = std::minstd_rand0::modulus;
  uint64_t x = engine();
  u[0] = UniformVar::FromOutput(x);
  for (size_t i = 1; i < count; ++i) {
    // 16807 x mod (2^31 - 1), folding the high bits back in.
    x *= std::minstd_rand0::multiplier;
    x = (x & M) + (x >> 31);
    if (x >= M) x -= M;
    u[i] = UniformVar::FromOutput(x);
  }
  engine.seed(static_cast<std::minstd_rand0::result_type>(x));
}

// Adds g (V_j - V_m) for every source neuron j, in source order, to the current of every
// target neuron m. The targets are independent, so they are taken several at a time;
// each one's sum keeps its order.
void AddGap(float* __restrict cur, const float* __restrict vt, size_t nt, const float* __restrict vs, size_t ns,
            float g) {
  typedef float Lanes __attribute__((vector_size(16)));
  constexpr size_t L = sizeof(Lanes) / sizeof(float);
  const size_t whole = nt - nt % (2 * L);
  for (size_t m = 0; m < whole; m += 2 * L) {
    Lanes c0, c1, v0, v1;
    std::memcpy(&c0, cur + m, sizeof c0);
    std::memcpy(&c1, cur + m + L, sizeof c1);
    std::memcpy(&v0, vt + m, sizeof v0);
    std::memcpy(&v1, vt + m + L, sizeof v1);
    for (size_t j = 0; j < ns; ++j) {
      const float x = vs[j];
      c0 += g * (x - v0);
      c1 += g * (x - v1);
    }
    std::memcpy(cur + m, &c0, sizeof c0);
    std::memcpy(cur + m + L, &c1, sizeof c1);
  }
  for (size_t m = whole; m < nt; ++m) {
    const float v = vt[m];
    float c = cur[m];
    for (size_t j = 0; j < ns; ++j) c += g * (vs[j] - v);
    cur[m] = c;
  }
}

template <class T>
T* Grown(std::vector<T>& v, size_t n) {
  if (v.size() < n) v.resize(n);
  return v.data();
}

}  // namespace

// Activation of one population. The uniform draws of the three receptors come first
// (every AMPA draw, then every GABA draw, then every NMDA draw, as the receptors are
// taken one after the other); then each neuron takes its three receptor terms in that
// order and its membrane step, which draws the noise in neuron order as before.
template <int S>
void EqsLIF_gp4::ActivationT(Neuron_gp4& p, uint32_t k) {
  float ampa = 0.0f, gaba = 0.0f, nmda = 0.0f;
  for (const Gp4Wiring::DriveIn& in : Wiring->Drives[k]) {
    const DriveSlot& slot = Wiring->Slots[in.Slot];
    if (in.AMPA) ampa += slot.AMPA;
    if (in.GABA) gaba += slot.GABA;
    if (in.NMDA) nmda += slot.NMDA;
  }
  const size_t n = p.Neus.size();
  float* u = Grown(Draws, 3 * n);
  DrawUniforms(p.Stim.Engine, u, 3 * n);
  const float *uA = u, *uG = u + n, *uN = u + 2 * n;

  const NeuPar_gp& par = p.Par;
  const RepPar1_gp2 &A = p.AMPA, &G = p.GABA;
  const RepPar2_gp2& N = p.NMDA;
  const float bA = p.Stim.AMPAProb, bG = p.Stim.GABAProb, bN = p.Stim.NMDAProb;
  const float alpha = N.AlphaS, mg = N.Mg;
  const bool selfSti = par.SelfSti;
  const float g = par.g, el = par.El, cm = par.Cm, vth = par.Vth, resetV = 0.001f * par.Vreset;
  std::minstd_rand0 engine = p.Stim.Engine;
  GaussVar noise = p.Stim.Noise;
  NeuVar* neus = p.Neus.data();
  RepVar1_gp *sA = p.ExtAMPA.data(), *sG = p.ExtGABA.data(), *sN = p.ExtNMDA.data();
  for (size_t i = 0; i < n; ++i) {
    NeuVar& nv = neus[i];
    const float v = nv.V;
    const bool own = selfSti && nv.Spike;
    float current = nv.I;
    // An external spike arrives when b > u: the gating jumps, otherwise it decays.
    float s = sA[i].S;
    s = bA > uA[i] ? s + 1.0f : Decay<S>(s, A.Tau);
    sA[i].S = s;
    current += (s * A.g + (own ? ampa - A.MeanG : ampa)) * (A.RevPot - v);
    s = sG[i].S;
    s = bG > uG[i] ? s + 1.0f : Decay<S>(s, G.Tau);
    sG[i].S = s;
    current += (s * G.g + (own ? gaba - G.MeanG : gaba)) * (G.RevPot - v);
    // NMDA saturates, and magnesium blocks its current.
    s = sN[i].S;
    s = bN > uN[i] ? s + alpha * (1.0f - s) : Decay<S>(s, N.TauS);
    sN[i].S = s;
    current += (s * N.g + (own ? nmda - N.MeanG : nmda)) * (N.RevPot - v) /
               (1.0f + std::exp(-62.0f * v) * mg / 3.57f);
    // Refractory neurons step their counter; the others add one noise variate and
    // integrate dV/dt = (I - g (V - El)) / Cm with I held over the step.
    if (nv.Refractory) {
      firing(nv, par, resetV);
    } else {
      current += noise(engine);
      nv.V = Step<S>(v, [current, g, el, cm](float x) { return (current - g * (x - el)) / cm; });
      if (nv.V > vth) {
        nv.Refractory = true;
        firing(nv, par, resetV);
      }
    }
    nv.I = 0.0f;
  }
  p.Stim.Engine = engine;
  p.Stim.Noise = noise;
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
      const Gp4Wiring::LinkGate& lead = gates[static_cast<size_t>(gate.Leader)];
      const Nlink* from = p.Cons[lead.Con].Links.data();
      float Nlink::*leadField = GateField(lead.Field);
      for (size_t j = 0; j < m; ++j) links[j].*field = from[j].*leadField;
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
