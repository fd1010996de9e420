#include "models/gp4/EqsLIF_gp4.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One population of `n` neurons with no external input, no noise and no leak unless a
// test sets them; the engine is seeded so runs repeat.
struct OnePopulation {
  explicit OnePopulation(size_t n, int solver = Gp4Solver::Euler) : Pops(1), Eqs(Pops, Wiring, solver) {
    Neuron_gp4& p = Pops[0];
    p.Stim.SetSeed(3);
    p.Neus.assign(n, NeuVar());
    p.ExtAMPA.assign(n, RepVar1_gp());
    p.ExtGABA.assign(n, RepVar1_gp());
    p.ExtNMDA.assign(n, RepVar1_gp());
    p.Par.g = 0.0f;
    Wiring.Build(Pops);
  }
  Neuron_gp4& Pop() { return Pops[0]; }
  void Rewire() { Wiring.Build(Pops); }
  std::vector<Neuron_gp4> Pops;
  Gp4Wiring Wiring;
  EqsLIF_gp4 Eqs;
};

TEST(EqsLIF_gp4Test, SolversTakeOneStepOfKnownRightHandSide) {
  // dy/dt = -1000 y from y = 1 with h = 1e-4.
  const auto f = [](float y) { return -1000.0f * y; };
  EXPECT_NEAR(EqsLIF_gp4::Step<Gp4Solver::Euler>(1.0f, f), 0.9f, 1e-7f);
  EXPECT_NEAR(EqsLIF_gp4::Step<Gp4Solver::Heun>(1.0f, f), 0.905f, 1e-7f);
  EXPECT_NEAR(EqsLIF_gp4::Step<Gp4Solver::RK4>(1.0f, f), 0.9048375f, 1e-7f);
  EXPECT_EQ(Gp4Solver::Kind(7), Gp4Solver::Heun);
  EXPECT_EQ(Gp4Solver::Kind(-1), Gp4Solver::Heun);
  EXPECT_STREQ(Gp4Solver::Name(0), "accurate");
  EXPECT_STREQ(Gp4Solver::Name(1), "moderate");
  EXPECT_STREQ(Gp4Solver::Name(2), "rough");
  EXPECT_STREQ(Gp4Solver::Name(7), "moderate");
}

TEST(EqsLIF_gp4Test, MembraneStepPerSolver) {
  // I = 1 nA, g = 10 nS, Cm = 1 nF from V = El = -70 mV: dV/dt = 1 - 100 (V - El).
  struct Case {
    int Solver;
    float V;
  };
  for (const Case& c : {Case{2, -0.0699f}, Case{1, -0.06990005f}, Case{0, -0.06990005f}, Case{7, -0.06990005f}}) {
    OnePopulation net(1, c.Solver);
    Neuron_gp4& p = net.Pop();
    p.Par.g = 1e-8f;
    p.Stim.Noise.Mean = 1e-9f;
    net.Eqs.Activation(0);
    EXPECT_NEAR(p.Neus[0].V, c.V, 1e-8f) << c.Solver;
    EXPECT_EQ(p.Neus[0].I, 0.0f);  // cleared after the membrane update
  }
  // Code 7 integrates exactly as Heun.
  OnePopulation heun(1, 1), other(1, 7);
  for (OnePopulation* n : {&heun, &other}) {
    n->Pop().Par.g = 1e-8f;
    n->Pop().Stim.Noise.Mean = 1e-9f;
    for (int i = 0; i < 20; ++i) n->Eqs.Activation(0);
  }
  EXPECT_EQ(heun.Pop().Neus[0].V, other.Pop().Neus[0].V);
}

TEST(EqsLIF_gp4Test, RefractoryTimeline) {
  // 8 mV per step from -70 mV crosses -50 mV in step 2; Vreset -60 mV, RfPed 3.
  struct Case {
    int32_t SpiDy;
    int SpikeStep;  // -1: never
  };
  for (const Case& c : {Case{0, 2}, Case{2, 4}, Case{3, -1}, Case{5, -1}}) {
    OnePopulation net(1);
    Neuron_gp4& p = net.Pop();
    p.Stim.Noise.Mean = 0.008f * 1e-9f / 1e-4f;
    p.Par.Vreset = -60.0f;
    p.Par.RfPed = 3;
    p.Par.SpiDy = c.SpiDy;
    std::vector<float> v;
    std::vector<int> spikes;
    for (int step = 0; step < 7; ++step) {
      net.Eqs.Activation(0);
      v.push_back(p.Neus[0].V);
      if (p.Neus[0].Spike) spikes.push_back(step);
      EXPECT_EQ(p.Neus[0].Refractory, step >= 2 && step <= 4) << step;
    }
    EXPECT_NEAR(v[0], -0.062f, 1e-7f);
    EXPECT_NEAR(v[1], -0.054f, 1e-7f);
    EXPECT_EQ(v[2], 0.0f);  // the crossing step shows 0 V
    for (int step = 3; step <= 5; ++step) EXPECT_EQ(v[step], 0.001f * -60.0f) << step;
    EXPECT_NEAR(v[6], -0.052f, 1e-7f);  // integration resumes
    const std::vector<int> expected = c.SpikeStep < 0 ? std::vector<int>{} : std::vector<int>{c.SpikeStep};
    EXPECT_EQ(spikes, expected) << c.SpiDy;
  }
}

TEST(EqsLIF_gp4Test, NmdaMagnesiumBlock) {
  // NMDA gating jumps to alpha s = 0.6332 on the first external spike; g 1 nS, E 0 V,
  // no leak: dV = h * (s g)(E - V) / (1 + exp(-62 V) mg / 3.57) / Cm.
  struct Case {
    float V, Dv;
  };
  for (const Case& c : {Case{-0.05f, 4.3863e-7f}, Case{-0.02f, 6.4351e-7f}}) {
    OnePopulation net(1);
    Neuron_gp4& p = net.Pop();
    p.Neus[0].V = c.V;
    p.NMDA.g = 1e-9f;
    p.Stim.NMDAProb = 1.0f;
    p.Par.Vth = 1.0f;
    net.Eqs.Activation(0);
    EXPECT_EQ(p.ExtNMDA[0].S, 0.6332f);
    EXPECT_NEAR(p.Neus[0].V - c.V, c.Dv, 2e-8f) << c.V;
  }
}

TEST(EqsLIF_gp4Test, ExternalGatingJumpsOrDecays) {
  OnePopulation net(3);
  Neuron_gp4& p = net.Pop();
  p.Stim.AMPAProb = 1.0f;
  p.Par.Vth = 10.0f;
  for (int step = 1; step <= 4; ++step) {
    net.Eqs.Activation(0);
    for (const RepVar1_gp& s : p.ExtAMPA) EXPECT_EQ(s.S, static_cast<float>(step));
    for (const RepVar1_gp& s : p.ExtGABA) EXPECT_EQ(s.S, 0.0f);
  }
  p.Stim.AMPAProb = 0.0f;
  net.Eqs.Activation(0);
  // Euler decay with tau 2 ms: 4 (1 - 0.05).
  EXPECT_NEAR(p.ExtAMPA[0].S, 3.8f, 1e-6f);
  // Three uniform draws per neuron per step, plus the noise pairs of the membrane.
  OnePopulation count(3);
  std::minstd_rand0 e = count.Pop().Stim.Engine;
  count.Eqs.Activation(0);
  e.discard(9);
  GaussVar g;
  for (int i = 0; i < 3; ++i) g(e);
  EXPECT_EQ(count.Pop().Stim.Engine, e);
}

TEST(EqsLIF_gp4Test, UniformDrawsFollowTheEngineInReceptorThenNeuronOrder) {
  // The step's draws are made ahead of the neurons, several strides of the sequence at a
  // time: every external decision and the engine afterwards must match one-by-one draws.
  for (size_t n : {1, 5, 6, 37, 150}) {
    OnePopulation net(n);
    Neuron_gp4& p = net.Pop();
    p.Stim.AMPAProb = p.Stim.GABAProb = p.Stim.NMDAProb = 0.5f;
    p.Par.Vth = 10.0f;
    std::minstd_rand0 e = p.Stim.Engine;
    net.Eqs.Activation(0);
    const std::vector<RepVar1_gp>* ext[] = {&p.ExtAMPA, &p.ExtGABA, &p.ExtNMDA};
    const float jump[] = {1.0f, 1.0f, 0.6332f};
    for (int r = 0; r < 3; ++r)
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ((*ext[r])[i].S, 0.5f > UniformVar::Canonical(e) ? jump[r] : 0.0f) << n << " " << r << " " << i;
    GaussVar g;
    for (size_t i = 0; i < n; ++i) g(e);
    EXPECT_EQ(p.Stim.Engine, e) << n;
  }
}

TEST(EqsLIF_gp4Test, GapCurrentsKeepTheSourceOrderOfEachTargetsSum) {
  // Targets are summed many at a time; each target's current must still be the sum in
  // source order, from two sources, for sizes that fill and miss the blocks.
  for (size_t n : {3, 9, 64, 77, 150}) {
    std::vector<Neuron_gp4> pops(3);
    const size_t sizes[] = {n, 13, 5};
    for (size_t k = 0; k < 3; ++k) {
      pops[k].Neus.assign(sizes[k], NeuVar());
      for (size_t i = 0; i < sizes[k]; ++i) {
        pops[k].Neus[i].V = -0.07f + 0.0013f * static_cast<float>((i * 7 + k * 3) % 17);
        pops[k].Neus[i].I = 1e-11f * static_cast<float>(i % 5);
      }
    }
    for (size_t k : {1, 2}) {
      pops[k].Cons.emplace_back();
      pops[k].Cons.back().Target = 0;
      pops[k].Cons.back().GAP = true;
      pops[k].Cons.back().GAP_MeanG = 1e-9f * static_cast<float>(k);
    }
    std::vector<float> expected(n);
    for (size_t m = 0; m < n; ++m) {
      const float v = pops[0].Neus[m].V;
      float c = pops[0].Neus[m].I;
      for (size_t k : {1, 2})
        for (const NeuVar& s : pops[k].Neus) c += pops[k].Cons[0].GAP_MeanG * (s.V - v);
      expected[m] = c;
    }
    Gp4Wiring w;
    w.Build(pops);
    EqsLIF_gp4 eqs(pops, w, Gp4Solver::Euler);
    eqs.Spike(0);
    for (size_t m = 0; m < n; ++m) EXPECT_EQ(pops[0].Neus[m].I, expected[m]) << n << " " << m;
  }
}

TEST(EqsLIF_gp4Test, SelfStiRemovesTheOwnSpike) {
  // Neuron 0 carries the spike flag of the last step; the population's own AMPA drive
  // then lacks one MeanG for it alone.
  for (bool selfSti : {true, false}) {
    OnePopulation net(2);
    Neuron_gp4& p = net.Pop();
    p.Par.Vth = 1.0f;
    p.Par.SelfSti = selfSti;
    p.AMPA.MeanG = 1e-6f;
    p.Cons.emplace_back();
    ConTab_gp2& c = p.Cons.back();
    c.Target = 0;
    c.AMPA = true;
    c.AMPA_MeanG = 1e-6f;
    c.Links.assign(2, Nlink());
    net.Rewire();
    p.Neus[0].Spike = true;
    net.Eqs.Spike(0);
    EXPECT_EQ(c.Links[0].AMPA, 1.0f);
    EXPECT_EQ(c.Links[1].AMPA, 0.0f);
    net.Wiring.EndStep();
    net.Eqs.Activation(0);
    EXPECT_EQ(p.AMPADrive, 0.0f);  // consumed
    // Drive 1 uS, E - V = 70 mV, Cm 1 nF: 7 mV per step.
    EXPECT_NEAR(p.Neus[1].V, -0.063f, 1e-7f);
    EXPECT_NEAR(p.Neus[0].V, selfSti ? -0.07f : -0.063f, 1e-7f) << selfSti;
  }
}

TEST(EqsLIF_gp4Test, SpikePhaseGatingSumsAndGapCurrents) {
  // Source population 0 (3 neurons) projects AMPA + NMDA onto population 1 and a gap
  // junction onto population 2; a connection without flags does nothing.
  std::vector<Neuron_gp4> pops(3);
  const size_t sizes[] = {3, 2, 2};
  for (size_t k = 0; k < 3; ++k) {
    pops[k].Neus.assign(sizes[k], NeuVar());
    pops[k].ExtAMPA.assign(sizes[k], RepVar1_gp());
    pops[k].ExtGABA.assign(sizes[k], RepVar1_gp());
    pops[k].ExtNMDA.assign(sizes[k], RepVar1_gp());
  }
  ConTab_gp2 toOne;
  toOne.Target = 1;
  toOne.AMPA = toOne.NMDA = true;
  toOne.AMPA_MeanG = 2e-9f;
  toOne.NMDA_MeanG = 3e-9f;
  toOne.Links.assign(3, Nlink());
  ConTab_gp2 toTwo;
  toTwo.Target = 2;
  toTwo.GAP = true;
  toTwo.GAP_MeanG = 1e-9f;
  toTwo.Links.assign(3, Nlink());
  ConTab_gp2 none;
  none.Target = 1;
  none.Links.assign(3, Nlink());
  pops[0].Cons = {toOne, toTwo};
  pops[1].Cons = {none};
  Gp4Wiring w;
  w.Build(pops);
  EXPECT_EQ(w.Slots.size(), 3u);
  EXPECT_EQ(w.Drives[1].size(), 1u);  // the flagless connection feeds nothing
  EqsLIF_gp4 eqs(pops, w, Gp4Solver::Euler);
  pops[0].Neus[0].Spike = pops[0].Neus[2].Spike = true;
  pops[0].Neus[0].V = -0.06f;
  pops[2].Neus[1].V = -0.05f;
  eqs.Spike(0);
  EXPECT_EQ(pops[0].Cons[0].Links[0].NMDA, 0.6332f);
  EXPECT_EQ(pops[0].Cons[0].Links[1].NMDA, 0.0f);
  EXPECT_FLOAT_EQ(w.Slots[0].AMPA, 2e-9f * 2.0f);
  EXPECT_FLOAT_EQ(w.Slots[0].NMDA, 3e-9f * (0.6332f + 0.6332f));
  EXPECT_EQ(w.Slots[0].GABA, 0.0f);
  // Gap currents land in population 2 in the spike phase of population 2.
  EXPECT_EQ(pops[2].Neus[0].I, 0.0f);
  eqs.Spike(2);
  EXPECT_NEAR(pops[2].Neus[0].I, 1e-9f * (0.01f + 0.0f + 0.0f), 1e-17f);
  EXPECT_NEAR(pops[2].Neus[1].I, 1e-9f * (-0.01f - 0.02f - 0.02f), 1e-17f);
  // The next step decays the link gating of silent neurons (Euler, tau 2 ms).
  pops[0].Neus[0].Spike = pops[0].Neus[2].Spike = false;
  eqs.Spike(0);
  EXPECT_NEAR(pops[0].Cons[0].Links[0].AMPA, 0.95f, 1e-7f);
  EXPECT_NEAR(pops[0].Cons[0].Links[0].NMDA, 0.6332f * (1.0f - 0.001f), 1e-7f);
}

}  // namespace
