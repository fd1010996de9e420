#pragma once
#include <cstdint>

// Receptor codes shared by both input files and every simulator.
namespace ReceptorCode {
constexpr uint8_t AMPA = 0, GABA = 1, NMDA = 2, GAP = 3, Sine = 5;
constexpr uint8_t ResumeSynCdt = 6, ResumeGatingVariable = 7, ResumeMemPot = 8, ResumeRndSeed = 9, ResumeAll = 10;
constexpr uint8_t Ach = 11, GluCl = 12;
}  // namespace ReceptorCode

// Bits of NetSim::ModelFlags.
namespace ModelFlag {
constexpr uint32_t AMPA = 0x1, GABA = 0x2, NMDA = 0x4, GAP = 0x8, Ach = 0x20, GluCl = 0x40;
constexpr uint32_t LIF = 0x80;         // leaky integrate-and-fire membrane
constexpr uint32_t HH = 0x100;         // Hodgkin-Huxley channels
constexpr uint32_t LTP = 0x800;        // long-term plasticity
constexpr uint32_t STP = 0x1000;       // short-term plasticity
constexpr uint32_t UserSeed = 0x4000;  // seed from the command line
// Every receptor a per-neuron model integrates.
constexpr uint32_t AllReceptors = AMPA | GABA | NMDA | GAP | Ach | GluCl;
// The flags the model factory gives the classical LIF and GNL models, and the HH model.
constexpr uint32_t LifModel = AllReceptors | LIF;
constexpr uint32_t HHModel = AllReceptors | HH;
}  // namespace ModelFlag

// One receptor kind: its code in both input files, its word there, its flag bit, where
// the per-neuron models keep it, and its name in the configuration report.
struct ReceptorKind {
  uint8_t Code;
  const char* Word;        // word of the configuration and protocol files, or null
  uint32_t Bit;            // flag bit (Parser::GetAct), 0 for none
  int Ext;                 // index of its external input rate (ExtRate), or -1
  int Fast;                // index among the fast kinds (one gating variable), or -1
  int ExtByCode;           // index among the external receptors in code order (general model), or -1
  bool InConfiguration;    // a word of the configuration file's receptor and target blocks
  const char* ReportName;  // name of a receptor line in "ConfsInfo.log" ("" for none)
};

namespace Receptors {
// Indices of the external input rates and of the fast kinds.
constexpr int ExtAMPA = 0, ExtGABA = 1, ExtACH = 2, ExtGCL = 3, ExtNMDA = 4, ExtCount = 5;
constexpr int FastAMPA = 0, FastGABA = 1, FastACH = 2, FastGCL = 3, FastCount = 4;

inline constexpr ReceptorKind Table[] = {
    {ReceptorCode::AMPA, "AMPA", ModelFlag::AMPA, ExtAMPA, FastAMPA, 0, true, "AMPA"},
    {ReceptorCode::GABA, "GABA", ModelFlag::GABA, ExtGABA, FastGABA, 1, true, "GABA"},
    {ReceptorCode::NMDA, "NMDA", ModelFlag::NMDA, ExtNMDA, -1, 2, true, "NMDA"},
    {ReceptorCode::GAP, "GAP", ModelFlag::GAP, -1, -1, -1, true, ""},
    {4, nullptr, 0x10, -1, -1, -1, false, ""},
    {ReceptorCode::Sine, "Sine", 0, -1, -1, -1, true, ""},
    {ReceptorCode::ResumeSynCdt, "ResumeSynCdt", 0, -1, -1, -1, false, ""},
    {ReceptorCode::ResumeGatingVariable, "ResumeGatingVariable", 0, -1, -1, -1, false, ""},
    {ReceptorCode::ResumeMemPot, "ResumeMemPot", 0, -1, -1, -1, false, ""},
    {ReceptorCode::ResumeRndSeed, "ResumeRndSeed", 0, -1, -1, -1, false, ""},
    {ReceptorCode::ResumeAll, "ResumeAll", 0, -1, -1, -1, false, ""},
    {ReceptorCode::Ach, "Ach", ModelFlag::Ach, ExtACH, FastACH, 3, true, "Ach"},
    {ReceptorCode::GluCl, "GluCl", ModelFlag::GluCl, ExtGCL, FastGCL, 4, true, "GluCl"},
};

// The kind of a code, or null.
inline const ReceptorKind* Find(uint8_t code) {
  for (const ReceptorKind& k : Table)
    if (k.Code == code) return &k;
  return nullptr;
}
inline uint32_t Bit(uint8_t code) {
  const ReceptorKind* k = Find(code);
  return k ? k->Bit : 0;
}
inline int ExtIndex(uint8_t code) {
  const ReceptorKind* k = Find(code);
  return k ? k->Ext : -1;
}
inline int FastIndex(uint8_t code) {
  const ReceptorKind* k = Find(code);
  return k ? k->Fast : -1;
}
inline int ExtByCode(uint8_t code) {
  const ReceptorKind* k = Find(code);
  return k ? k->ExtByCode : -1;
}
inline const char* ReportName(uint8_t code) {
  const ReceptorKind* k = Find(code);
  return k ? k->ReportName : "";
}
}  // namespace Receptors
