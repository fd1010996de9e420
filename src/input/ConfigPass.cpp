// The two passes over the configuration file.
#include <cmath>
#include <iostream>

#include "input/NumberText.h"
#include "input/Parser.h"
#include "input/TokenReader.h"

namespace {

enum : int32_t {
  Idle = 0,
  PopName = 1,
  InPop = 2,
  RepWord = 23,
  InRep = 24,
  TarName = 30,
  InTar = 31,
  SelfConnValue = 104,
};

// How a population-level value is stored.
enum class Conv { Float, StepsPlusOne, Steps, Size };

struct PopKey {
  const char* Word;
  int32_t State;
  Conv How;
  float NeuPar_stp::*FloatField;
  int32_t NeuPar_stp::*IntField;
};

constexpr PopKey PopKeys[] = {
    {"N", 3, Conv::Size, nullptr, nullptr},
    {"Taum", 4, Conv::Float, &NeuPar_stp::Taum, nullptr},
    {"Threshold", 5, Conv::Float, &NeuPar_stp::Vth, nullptr},
    {"LeakyConductance", 7, Conv::Float, &NeuPar_stp::g, nullptr},
    {"C", 8, Conv::Float, &NeuPar_stp::Cm, nullptr},
    {"RevPot", 100, Conv::Float, &NeuPar_stp::El, nullptr},
    {"RestPot", 100, Conv::Float, &NeuPar_stp::El, nullptr},
    {"ResetPot", 101, Conv::Float, &NeuPar_stp::Vreset, nullptr},
    {"RefactoryPeriod", 102, Conv::StepsPlusOne, nullptr, &NeuPar_stp::RfPed},
    {"SpikeDly", 103, Conv::Steps, nullptr, &NeuPar_stp::SpiDy},
    {"RestPot_ca", 9, Conv::Float, &NeuPar_stp::Vrsting_ca, nullptr},
    {"Alpha_ca", 10, Conv::Float, &NeuPar_stp::Alpha_ca, nullptr},
    {"Tau_ca", 11, Conv::Float, &NeuPar_stp::Tau_ca, nullptr},
    {"Eff_ca", 12, Conv::Float, &NeuPar_stp::Eff_ca, nullptr},
    {"STDepressionP", 13, Conv::Float, &NeuPar_stp::STDeP, nullptr},
    {"STDepressionTau", 14, Conv::Float, &NeuPar_stp::STDeTau, nullptr},
    {"STP_pv", 15, Conv::Float, &NeuPar_stp::pv, nullptr},
    {"STP_tD", 16, Conv::Float, &NeuPar_stp::tD, nullptr},
    {"STP_aF", 17, Conv::Float, &NeuPar_stp::aF, nullptr},
    {"STP_tF", 18, Conv::Float, &NeuPar_stp::tF, nullptr},
    {"STP_aCap", 19, Conv::Float, &NeuPar_stp::aCap, nullptr},
    {"STP_tCap", 20, Conv::Float, &NeuPar_stp::tCap, nullptr},
    {"STP_aCar", 21, Conv::Float, &NeuPar_stp::aCar, nullptr},
    {"STP_tCar", 22, Conv::Float, &NeuPar_stp::tCar, nullptr},
    {"LTP_tLP", 105, Conv::Float, &NeuPar_stp::tLP, nullptr},
    {"LTP_SpiLPDy", 106, Conv::Steps, nullptr, &NeuPar_stp::SpiLPDy},
    {"LTP_PosISI", 107, Conv::Float, &NeuPar_stp::PosISI, nullptr},
    {"LTP_NegISI", 108, Conv::Float, &NeuPar_stp::NegISI, nullptr},
};

struct RepKey {
  const char* Word;
  int32_t State;
  float RepConf::*Field;
};

constexpr RepKey RepKeys[] = {
    {"Tau", 25, &RepConf::Tau},           {"TauXT", 110, &RepConf::TauXT},
    {"RevPot", 26, &RepConf::RevPot},     {"FreqExt", 27, &RepConf::FreqExt},
    {"MeanExtEff", 28, &RepConf::MeanExtEff}, {"MeanExtCon", 29, &RepConf::MeanExtCon},
};

enum : int32_t { TarConnectivity = 32, TarReceptor = 33, TarMeanEff = 34, TarWeight = 109 };

// Receptor word to code; other words repeat the last recognised code.
uint8_t ReceptorWord(const Parser& parser, const std::string& word, uint8_t& last) {
  static const std::pair<const char*, uint8_t> words[] = {
      {"AMPA", ReceptorCode::AMPA}, {"GABA", ReceptorCode::GABA}, {"NMDA", ReceptorCode::NMDA},
      {"GAP", ReceptorCode::GAP},   {"Sine", ReceptorCode::Sine}, {"Ach", ReceptorCode::Ach},
      {"GluCl", ReceptorCode::GluCl}};
  for (const auto& [w, code] : words)
    if (word == w) return last = code;
  parser.WarnWord("'" + word + "' is not a receptor word; receptor code " + std::to_string(last) +
                  " (the last one read) is used");
  return last;
}

// Refractory and delay values: integer milliseconds divided by the step, floored.
int32_t ToSteps(const std::string& token, float dt) {
  const float ms = static_cast<float>(NumberText::Int(token));
  return NumberText::SaturatedInt(std::floor(ms / dt));
}

}  // namespace

void Parser::CStaStream(std::istream* in, float dt) {
  ParseState = Idle;
  std::cout << "Configuration file statsitic" << std::endl;
  if (in) {
    TokenReader::Read(*in, [this](const std::string& tok) {
      switch (ParseState) {
        case Idle:
          if (tok == "NeuralPopulation") {
            ConfSta.emplace_back();
            ParseState = PopName;
          }
          break;
        case PopName:
          ConfSta.back().Name = tok;
          ParseState = InPop;
          break;
        case InPop:
          if (tok == "Receptor") {
            ++ConfSta.back().RepNum;
            ParseState = InRep;
          } else if (tok == "TargetPopulation") {
            ++ConfSta.back().TarNum;
            ParseState = InTar;
          } else if (tok == "SelfConnection") {
            ParseState = SelfConnValue;
          } else if (tok == "EndNeuralPopulation") {
            ParseState = Idle;
          }
          break;
        case InRep:
          if (tok == "EndReceptor") ParseState = InPop;
          break;
        case InTar:
          if (tok == "EndTargetPopulation") ParseState = InPop;
          break;
        case SelfConnValue:
          ConfSta.back().SelfConnection = (tok == "true");
          ParseState = InPop;
          break;
        default:
          break;
      }
    });
  }
  NeuPar_stp defaults;
  defaults.RfPed = NumberText::SaturatedInt(1.8f / dt + 1.0f);
  NeuPars.assign(ConfSta.size(), defaults);
  for (size_t i = 0; i < ConfSta.size(); ++i) {
    ConfSta[i].Reps.assign(static_cast<size_t>(std::max(ConfSta[i].RepNum, 0)), RepConf{});
    NeuPars[i].Tars.assign(static_cast<size_t>(std::max(ConfSta[i].TarNum, 0)), TarConf{});
  }
}

void Parser::ParseConfStream(std::istream* in, float dt) {
  ParseState = Idle;
  if (!in) {
    std::cout << std::endl;
    return;
  }
  size_t pop = 0, rep = 0, tar = 0;
  uint8_t lastReceptor = 0;
  const PopKey* pendingPop = nullptr;
  const RepKey* pendingRep = nullptr;
  const float popCount = static_cast<float>(ConfSta.size());

  // Records a pass may write; a file whose blocks differ between the passes
  // (an unclosed block) can point past them, and such values are dropped.
  auto neuPar = [&]() -> NeuPar_stp* { return pop < NeuPars.size() ? &NeuPars[pop] : nullptr; };
  auto repConf = [&]() -> RepConf* {
    return pop < ConfSta.size() && rep < ConfSta[pop].Reps.size() ? &ConfSta[pop].Reps[rep] : nullptr;
  };
  auto tarConf = [&]() -> TarConf* {
    return pop < NeuPars.size() && tar < NeuPars[pop].Tars.size() ? &NeuPars[pop].Tars[tar] : nullptr;
  };

  TokenReader::Read(*in, [&](const std::string& tok) {
    switch (ParseState) {
      case Idle:
        if (tok == "NeuralPopulation") ParseState = PopName;
        return;
      case PopName: {
        const float percent = static_cast<float>(pop + 1) * 100.0f / popCount;
        std::cout << "Configuration file setup:" << percent << "%        \r" << std::flush;
        ParseState = InPop;
        return;
      }
      case InPop:
        if (tok == "Receptor") {
          ParseState = RepWord;
        } else if (tok == "TargetPopulation") {
          ParseState = TarName;
        } else if (tok == "EndNeuralPopulation") {
          ++pop;
          rep = tar = 0;
          ParseState = Idle;
        } else {
          for (const PopKey& key : PopKeys)
            if (tok == key.Word) {
              pendingPop = &key;
              ParseState = key.State;
              break;
            }
        }
        return;
      case RepWord: {
        const uint8_t code = ReceptorWord(*this, tok, lastReceptor);
        if (RepConf* r = repConf()) r->Code = code;
        ParseState = InRep;
        return;
      }
      case InRep:
        if (tok == "EndReceptor") {
          ++rep;
          ParseState = InPop;
        } else {
          for (const RepKey& key : RepKeys)
            if (tok == key.Word) {
              pendingRep = &key;
              ParseState = key.State;
              break;
            }
        }
        return;
      case TarName: {
        const int32_t target = FindPopulation(tok);
        if (target < 0) WarnWord("TargetPopulation '" + tok + "' names no population; the target stays population 0");
        if (TarConf* t = tarConf(); t && target >= 0) t->Target = target;
        ParseState = InTar;
        return;
      }
      case InTar:
        if (tok == "EndTargetPopulation") {
          ++tar;
          ParseState = InPop;
        } else if (tok == "Connectivity") {
          ParseState = TarConnectivity;
        } else if (tok == "TargetReceptor") {
          ParseState = TarReceptor;
        } else if (tok == "MeanEff") {
          ParseState = TarMeanEff;
        } else if (tok == "weight") {
          ParseState = TarWeight;
        }
        return;
      case TarConnectivity:
        if (TarConf* t = tarConf()) t->Connectivity = std::min(NumberText::Float(tok), 1.0f);
        ParseState = InTar;
        return;
      case TarReceptor: {
        const uint8_t code = ReceptorWord(*this, tok, lastReceptor);
        if (TarConf* t = tarConf()) t->Receptor = code;
        ParseState = InTar;
        return;
      }
      case TarMeanEff:
        if (TarConf* t = tarConf()) t->MeanEff = NumberText::Float(tok);
        ParseState = InTar;
        return;
      case TarWeight:
        if (TarConf* t = tarConf()) t->weight = NumberText::Float(tok);
        ParseState = InTar;
        return;
      default:
        break;
    }
    if (pendingRep && ParseState == pendingRep->State) {
      if (RepConf* r = repConf()) r->*(pendingRep->Field) = NumberText::Float(tok);
      pendingRep = nullptr;
      ParseState = InRep;
      return;
    }
    if (pendingPop && ParseState == pendingPop->State) {
      NeuPar_stp* p = neuPar();
      switch (pendingPop->How) {
        case Conv::Size:
          if (pop < ConfSta.size()) ConfSta[pop].N = NumberText::Int(tok);
          break;
        case Conv::Float:
          if (p) {
            p->*(pendingPop->FloatField) = NumberText::Float(tok);
            if (pendingPop->FloatField == &NeuPar_stp::Vth) p->Given |= GivenKey::Threshold;
            if (pendingPop->FloatField == &NeuPar_stp::El) p->Given |= GivenKey::RestPot;
            if (pendingPop->FloatField == &NeuPar_stp::Cm) p->Given |= GivenKey::C;
            if (pendingPop->FloatField == &NeuPar_stp::Taum) p->Given |= GivenKey::Taum;
          }
          break;
        case Conv::StepsPlusOne:
          if (p) p->*(pendingPop->IntField) = NumberText::SaturatedInt(static_cast<double>(ToSteps(tok, dt)) + 1.0);
          break;
        case Conv::Steps:
          if (p) p->*(pendingPop->IntField) = ToSteps(tok, dt);
          break;
      }
      pendingPop = nullptr;
      ParseState = InPop;
    }
  });
  std::cout << std::endl;
}
