/*
 * Checks one LIF_GP4 population on its own, without a simulator: the exact text of its parameter
 * report and what its reset functions clear. The fields are filled by hand, then TexInfo, VarInit
 * or BgInit is called and the result compared.
 */
#include "models/gp4/Neuron_gp4.h"

#include <gtest/gtest.h>

namespace {

// The text is compared character by character, so the odd spellings belong to the expected output.
// The old content of the string must be replaced, not added to.
TEST(Neuron_gp4Test, DefaultReport) {
  Neuron_gp4 p;
  std::string text = "old";
  p.TexInfo(text);
  const std::string expected =
      "population parameters:\n"
      "totol neurons=0 Vth=-0.05v El=-0.07v g=2.5e-09S Cm=1e-09F Vreset=-78mv SelfSti=0\n\n"
      "post synaptic populaitons:non\n"
      "\nreceptors is each neuron:\n"
      "AMPA Parameter: tau st=0.002 Reversal potential=0v g=0S MeanG=0S\n"
      "GABA Parameter: tau st=0.002 Reversal potential=0v g=0S MeanG=0S\n"
      "NMDA Parameter: alpha s=0.6332 tau st=0.1 tau xt=0.002 mg=1 Reversal potential=0v g=0S MeanG=0S\n\n"
      "noise parameters:\nMembrane injection current:mean=0 stddev=0\n"
      "external stimulation probability of AMPA:0\n"
      "external stimulation probability of GABA:0\n"
      "external stimulation probability of NMDA:0\n"
      "FExtSin:amplitude(A) = 0 frequency(Hz) = 0 phase(0~2*PI) = 0\n"
      "FExtPulse:amplitude(A) = 0 frequency(Hz) = 0 duty(0~1) = 0 phase(0~2*PI) = 0\n"
      "this populaiton connects to 0 other populaitons, total neurons in this populaiton is:0\n" +
      std::string(66, '-') + "\n";
  EXPECT_EQ(text, expected);
}

// The receptor flags decide what a line shows, not the values: NMDA appears with a mean of 0
// because its flag is set. GAP has no decay constant to print.
TEST(Neuron_gp4Test, ConnectionLinesShowOnlyTheirReceptors) {
  Neuron_gp4 p;
  p.Cons.resize(2);
  p.Cons[0].Target = 3;
  p.Cons[0].AMPA = p.Cons[0].GAP = true;
  p.Cons[0].AMPA_MeanG = 2e-10f;
  p.Cons[0].GAP_MeanG = 1e-11f;
  p.Cons[1].NMDA = true;
  std::string text;
  p.TexInfo(text);
  EXPECT_NE(text.find("post synaptic populaitons:\n"
                      "Index=0 populaiton ID=3 AMPA_MeanG=2e-10 AMPA_tst=0.002 GAP_MeanG=1e-11\n"
                      "Index=1 populaiton ID=0 NMDA_MeanG=0 NMDA_txt=0.002 NMDA_tst=0.1 NMDA_as=0.6332\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("this populaiton connects to 2 other populaitons"), std::string::npos);
}

// VarInit clears the membrane state, the drives and the external gatings, but must leave link
// gating and stimulus rates alone, since a repeat carries the links over.
TEST(Neuron_gp4Test, VarInitResetsNeuronsButNotConnections) {
  Neuron_gp4 p;
  p.Neus.assign(2, NeuVar());
  p.ExtAMPA.assign(2, RepVar1_gp{0.5f});
  p.ExtGABA.assign(2, RepVar1_gp{0.5f});
  p.ExtNMDA.assign(2, RepVar1_gp{0.5f});
  p.Cons.resize(1);
  p.Cons[0].Links.assign(2, Nlink{0.3f, 0.2f, 0.0f, 0.1f});
  p.Neus[1] = NeuVar{1e-9f, 0.0f, 4, true, true};
  p.AMPADrive = p.GABADrive = p.NMDADrive = 1.0f;
  p.Stim.AMPAProb = 0.2f;
  p.VarInit();
  for (const NeuVar& n : p.Neus) {
    EXPECT_EQ(n.V, -0.07f);
    EXPECT_EQ(n.I, 0.0f);
    EXPECT_EQ(n.RfCnt, 0);
    EXPECT_FALSE(n.Refractory || n.Spike);
  }
  EXPECT_EQ(p.AMPADrive + p.GABADrive + p.NMDADrive, 0.0f);
  EXPECT_EQ(p.ExtAMPA[1].S + p.ExtGABA[0].S + p.ExtNMDA[1].S, 0.0f);
  EXPECT_EQ(p.Cons[0].Links[1].AMPA, 0.3f);
  EXPECT_EQ(p.Cons[0].Links[0].NMDA, 0.1f);
  EXPECT_EQ(p.Stim.AMPAProb, 0.2f);
  // Made nonzero again so that the check tests BgInit and not the earlier VarInit.
  p.Neus[0].I = 1.0f;
  p.BgInit();
  EXPECT_EQ(p.Neus[0].I, 0.0f);
}

}  // namespace
