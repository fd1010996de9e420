#include "models/gp4/EqsLIF_gp4.h"

#include <cmath>

void Gp4Wiring::Build(const std::vector<Neuron_gp4>& pops) {
  const size_t count = pops.size();
  FirstSlot.assign(count, 0);
  Drives.assign(count, {});
  Gaps.assign(count, {});
  uint32_t slot = 0;
  for (size_t k = 0; k < count; ++k) {
    FirstSlot[k] = slot;
    for (const ConTab_gp2& c : pops[k].Cons) {
      if (c.Target < count) {
        if (c.AMPA || c.GABA || c.NMDA) Drives[c.Target].push_back({slot, c.AMPA, c.GABA, c.NMDA});
        if (c.GAP) Gaps[c.Target].push_back({static_cast<uint32_t>(k), c.GAP_MeanG});
      }
      ++slot;
    }
  }
  Slots.assign(slot, DriveSlot());
}

void Gp4Wiring::ClearSlots() {
  for (DriveSlot& s : Slots) s = DriveSlot();
}

namespace {

// External drive of one receptor: one uniform draw per neuron decides an external
// spike; the gating jumps (bump) or decays; the current gains the receptor term, passed
// through block (the NMDA magnesium block, or nothing for the fast receptors).
template <int S, class Bump, class Block>
void ExternalDrive(Neuron_gp4& p, std::vector<RepVar1_gp>& ext, float tau, float g, float rev, float self,
                   float a, float b, Bump bump, Block block) {
  std::minstd_rand0 engine = p.Stim.Engine;
  const bool selfSti = p.Par.SelfSti;
  NeuVar* neus = p.Neus.data();
  RepVar1_gp* gate = ext.data();
  for (size_t i = 0, n = p.Neus.size(); i < n; ++i) {
    const float u = UniformVar::Canonical(engine);
    NeuVar& nv = neus[i];
    const float ai = selfSti && nv.Spike ? a - self : a;
    float s = gate[i].S;
    s = b > u ? bump(s) : EqsLIF_gp4::Decay<S>(s, tau);
    gate[i].S = s;
    nv.I += block((s * g + ai) * (rev - nv.V), nv.V);
  }
  p.Stim.Engine = engine;
}

// AMPA or GABA: the gating jumps by 1.
template <int S>
void Irep1Acc(Neuron_gp4& p, const RepPar1_gp2& r, std::vector<RepVar1_gp>& ext, float a, float b) {
  ExternalDrive<S>(
      p, ext, r.Tau, r.g, r.RevPot, r.MeanG, a, b, [](float s) { return s + 1.0f; },
      [](float current, float) { return current; });
}

// NMDA: the gating saturates, and magnesium blocks the current.
template <int S>
void Irep2Acc(Neuron_gp4& p, const RepPar2_gp2& r, std::vector<RepVar1_gp>& ext, float a, float b) {
  const float alpha = r.AlphaS, mg = r.Mg;
  ExternalDrive<S>(
      p, ext, r.TauS, r.g, r.RevPot, r.MeanG, a, b, [alpha](float s) { return s + alpha * (1.0f - s); },
      [mg](float current, float v) { return current / (1.0f + std::exp(-62.0f * v) * mg / 3.57f); });
}

// Membrane of every neuron: refractory neurons step their counter; the others add one
// noise variate and integrate dV/dt = (I - g (V - El)) / Cm with I held over the step.
template <int S>
void Vm(Neuron_gp4& p) {
  std::minstd_rand0 engine = p.Stim.Engine;
  GaussVar noise = p.Stim.Noise;
  const NeuPar_gp& par = p.Par;
  const float g = par.g, el = par.El, cm = par.Cm, vth = par.Vth, resetV = 0.001f * par.Vreset;
  for (NeuVar& nv : p.Neus) {
    if (nv.Refractory) {
      EqsLIF_gp4::firing(nv, par, resetV);
      continue;
    }
    nv.I += noise(engine);
    const float current = nv.I;
    nv.V = EqsLIF_gp4::Step<S>(nv.V, [current, g, el, cm](float v) { return (current - g * (v - el)) / cm; });
    if (nv.V > vth) {
      nv.Refractory = true;
      EqsLIF_gp4::firing(nv, par, resetV);
    }
  }
  p.Stim.Engine = engine;
  p.Stim.Noise = noise;
  p.AMPADrive = p.GABADrive = p.NMDADrive = 0.0f;
}

}  // namespace

template <int S>
void EqsLIF_gp4::ActivationT(Neuron_gp4& p, uint32_t k) {
  float ampa = 0.0f, gaba = 0.0f, nmda = 0.0f;
  for (const Gp4Wiring::DriveIn& in : Wiring->Drives[k]) {
    const DriveSlot& slot = Wiring->Slots[in.Slot];
    if (in.AMPA) ampa += slot.AMPA;
    if (in.GABA) gaba += slot.GABA;
    if (in.NMDA) nmda += slot.NMDA;
  }
  p.AMPADrive = ampa;
  p.GABADrive = gaba;
  p.NMDADrive = nmda;
  Irep1Acc<S>(p, p.AMPA, p.ExtAMPA, p.AMPADrive, p.Stim.AMPAProb);
  Irep1Acc<S>(p, p.GABA, p.ExtGABA, p.GABADrive, p.Stim.GABAProb);
  Irep2Acc<S>(p, p.NMDA, p.ExtNMDA, p.NMDADrive, p.Stim.NMDAProb);
  Vm<S>(p);
  p.BgInit();
}

template <int S>
void EqsLIF_gp4::SpikeT(Neuron_gp4& p, uint32_t k) {
  const NeuVar* neus = p.Neus.data();
  const size_t n = p.Neus.size();
  DriveSlot* slots = Wiring->Slots.data() + Wiring->FirstSlot[k];
  for (size_t c = 0; c < p.Cons.size(); ++c) {
    ConTab_gp2& con = p.Cons[c];
    Nlink* links = con.Links.data();
    const size_t m = con.Links.size() < n ? con.Links.size() : n;
    // Bumps (on a spike) or decays every link's gating of one receptor; returns their sum.
    auto gate = [&](float Nlink::*field, float tau, auto bump) {
      float sum = 0.0f;
      for (size_t j = 0; j < m; ++j) {
        float& s = links[j].*field;
        s = neus[j].Spike ? bump(s) : Decay<S>(s, tau);
        sum += s;
      }
      return sum;
    };
    auto plusOne = [](float s) { return s + 1.0f; };
    if (con.AMPA) slots[c].AMPA = con.AMPA_MeanG * gate(&Nlink::AMPA, con.AMPA_tst, plusOne);
    if (con.GABA) slots[c].GABA = con.GABA_MeanG * gate(&Nlink::GABA, con.GABA_tst, plusOne);
    if (con.NMDA) {
      const float as = con.NMDA_as;
      auto saturate = [as](float s) { return s + as * (1.0f - s); };
      slots[c].NMDA = con.NMDA_MeanG * gate(&Nlink::NMDA, con.NMDA_tst, saturate);
    }
  }
  // Gap currents into this population, summed per neuron in source order; they enter
  // the next activation together with the synaptic currents.
  for (const Gp4Wiring::GapIn& gap : Wiring->Gaps[k]) {
    const std::vector<NeuVar>& src = (*Pops)[gap.Source].Neus;
    const float g = gap.G;
    for (NeuVar& target : p.Neus) {
      const float v = target.V;
      float current = target.I;
      for (const NeuVar& s : src) current += g * (s.V - v);
      target.I = current;
    }
  }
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
