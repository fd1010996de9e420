// The two passes over the configuration file.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "input/NumberText.h"
#include "input/Parser.h"
#include "input/Suggest.h"
#include "input/TokenReader.h"

namespace {

// Both passes keep their place in ParseState with these numbers. The counting pass uses
// SelfConnValue but not RepWord or TarName; the value pass does the reverse and also enters the
// value states of the tables below. One variable holds them all, so a new state must not reuse a
// number that already has another meaning.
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

// One keyword of a population block: the state that waits for its value, the conversion, and the
// member that receives it. Float rows set only FloatField, the two step kinds only IntField, and
// Size neither, because N is kept in ConfSta and not in NeuPars.
struct PopKey {
  const char* Word;
  int32_t State;
  Conv How;
  float NeuPar_stp::*FloatField;
  int32_t NeuPar_stp::*IntField;
};

// RevPot and RestPot are two spellings of El and may share state 100, since the pending row and
// not the state selects the field. A State equal to a case label of the switch in ParseConfStream
// would make the value be read as something else.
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

// Receptor counterpart of PopKey; it has no conversion kind because each field is a float.
struct RepKey {
  const char* Word;
  int32_t State;
  float RepConf::*Field;
};

// RevPot is also a population keyword with another field; the open block decides which table is
// searched.
constexpr RepKey RepKeys[] = {
    {"Tau", 25, &RepConf::Tau},           {"TauXT", 110, &RepConf::TauXT},
    {"RevPot", 26, &RepConf::RevPot},     {"FreqExt", 27, &RepConf::FreqExt},
    {"MeanExtEff", 28, &RepConf::MeanExtEff}, {"MeanExtCon", 29, &RepConf::MeanExtCon},
};

// These have their own cases in ParseConfStream instead of table rows: Connectivity is capped at
// 1, and TargetReceptor takes a word rather than a number.
enum : int32_t { TarConnectivity = 32, TarReceptor = 33, TarMeanEff = 34, TarWeight = 109 };

// Receptor word to code; other words repeat the last recognised code.
uint8_t ReceptorWord(Parser& parser, const std::string& word, uint8_t& last) {
  // The list is complete only when no word matched, which is the one time it is used. `last`
  // changes only on a match, and ParseConfStream shares it between Receptor and TargetReceptor
  // words, so the fallback code can come from another block.
  std::vector<std::string_view> valid;
  for (const ReceptorKind& k : Receptors::Table) {
    if (!k.InConfiguration) continue;
    if (word == k.Word) return last = k.Code;
    valid.push_back(k.Word);
  }
  parser.WarnWord("'" + word + "' is not a receptor word; receptor code " + std::to_string(last) +
                  " (the last one read) is used" + Suggest::DidYouMean(word, valid));
  return last;
}

// Words a block of the configuration knows, for suggestions.
std::vector<std::string_view> PopWords() {
  // The views point at string literals, so the list stays valid after the call.
  std::vector<std::string_view> words = {"Receptor", "TargetPopulation", "SelfConnection", "EndNeuralPopulation"};
  for (const PopKey& key : PopKeys) words.push_back(key.Word);
  return words;
}
std::vector<std::string_view> RepWords() {
  std::vector<std::string_view> words = {"EndReceptor"};
  for (const RepKey& key : RepKeys) words.push_back(key.Word);
  return words;
}
// Feeds suggestions only. The InTar case of ParseConfStream compares the words itself, so a new
// keyword has to be added in both places.
const std::vector<std::string_view> TarWords = {"Connectivity", "TargetReceptor", "MeanEff", "weight",
                                                "EndTargetPopulation"};

// Tells a misplaced block keyword, which hints at an unclosed block, from a word that is merely
// unknown.
bool IsBlockWord(const std::string& tok) {
  return tok == "NeuralPopulation" || tok == "EndNeuralPopulation" || tok == "Receptor" || tok == "EndReceptor" ||
         tok == "TargetPopulation" || tok == "EndTargetPopulation";
}

// Refractory and delay values: integer milliseconds divided by the step, floored.
int32_t ToSteps(int32_t ms, float dt) { return NumberText::SaturatedInt(std::floor(static_cast<float>(ms) / dt)); }

}  // namespace

// First pass: counts the blocks so that ParseConfStream can write into records that already exist.
// From the text it keeps the population names, the receptor and target counts and the
// SelfConnection flag, and steps over the other words. It has to run before ParseConfStream on the
// same text, because target names and record indices there rely on it.
void Parser::CStaStream(std::istream* in, float dt) {
  ParseState = Idle;
  std::cout << "Configuration file statsitic" << std::endl;
  // A block left open swallows every word up to its own End line; a population that
  // starts inside it is lost to the network, which no run of this file means.
  uint32_t popLine = 0, blockLine = 0, lostLine = 0;
  bool naming = false;  // the next word names a lost population
  // Refuses the file at the line where the open block began. ParseState is left alone, so the lost
  // population's words are read as part of that block until its End line. UnclosedLines and
  // LostPopulations tell the second pass what has been said already, so it does not warn about the
  // same block or about targets that name the lost population.
  auto lose = [&](const std::string& name) {
    const bool inPop = ParseState == InPop;
    const char* end = inPop ? "EndNeuralPopulation" : ParseState == InRep ? "EndReceptor" : "EndTargetPopulation";
    const std::string block = inPop                 ? "the population block '" + ConfSta.back().Name + "'"
                              : ParseState == InRep ? "the Receptor block of '" + ConfSta.back().Name + "'"
                                                    : "the TargetPopulation block of '" + ConfSta.back().Name + "'";
    const uint32_t opened = inPop ? popLine : blockLine;
    Refuse(opened, block + " opened here is not closed (missing " + end + "): the population " +
                       (name.empty() ? std::string("that starts") : "'" + name + "'") + " at line " +
                       std::to_string(lostLine) + " is read as part of it and is lost");
    UnclosedLines.push_back(opened);
    if (!name.empty()) LostPopulations.push_back(name);
  };
  if (in) {
    TokenReader::ReadLines(*in, [&](const std::string& tok, uint32_t line) {
      CurLine = line;
      // The word after the keyword is taken as the lost name before the state machine sees it, so
      // even an End word here closes nothing.
      if (naming) {
        naming = false;
        lose(tok);
        return;
      }
      // PopName and SelfConnValue are left out: in those states the word is due as a name or a
      // value and is taken as one.
      if (tok == "NeuralPopulation" && (ParseState == InPop || ParseState == InRep || ParseState == InTar)) {
        naming = true;
        lostLine = line;
        return;
      }
      switch (ParseState) {
        case Idle:
          if (tok == "NeuralPopulation") {
            // The record is made at the keyword, so a file that ends right here still counts a
            // population.
            ConfSta.emplace_back();
            ParseState = PopName;
            popLine = line;
          }
          break;
        case PopName:
          ConfSta.back().Name = tok;
          ParseState = InPop;
          break;
        case InPop:
          if (tok == "Receptor") {
            // Counted at the opening word, so a block that is not closed still gets its record
            // when Reps and Tars are sized below.
            ++ConfSta.back().RepNum;
            ParseState = InRep;
            blockLine = line;
          } else if (tok == "TargetPopulation") {
            ++ConfSta.back().TarNum;
            ParseState = InTar;
            blockLine = line;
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
          // Any word other than exactly "true" stores false; the warning about it comes from the
          // second pass.
          ConfSta.back().SelfConnection = (tok == "true");
          ParseState = InPop;
          break;
        default:
          break;
      }
    });
    // The text ended right after the keyword; the loss is reported without a name.
    if (naming) lose("");
  }
  NeuPar_stp defaults;
  // The default refractory period is 1.8 ms in steps, plus one. At dt 0.5 that is 3.6 + 1 = 4.6,
  // cut to 4.
  defaults.RfPed = NumberText::SaturatedInt(1.8f / dt + 1.0f);
  // NeuPars runs parallel to ConfSta: one index means one population in both. Each record starts
  // as a copy of the defaults, and the second pass overwrites only the keys the file gives.
  NeuPars.assign(ConfSta.size(), defaults);
  for (size_t i = 0; i < ConfSta.size(); ++i) {
    // A negative count cast to size_t would ask for an enormous vector, hence the lower bound of
    // 0.
    ConfSta[i].Reps.assign(static_cast<size_t>(std::max(ConfSta[i].RepNum, 0)), RepConf{});
    NeuPars[i].Tars.assign(static_cast<size_t>(std::max(ConfSta[i].TarNum, 0)), TarConf{});
  }
}

// Second pass: fills the records that CStaStream sized. A keyword sets the state that waits for
// its value, and the value sets the state back to the enclosing block. pop, rep and tar move on at
// End lines, in the order in which the first pass counted the blocks. A null stream leaves the
// defaults in place.
void Parser::ParseConfStream(std::istream* in, float dt) {
  ParseState = Idle;
  if (!in) {
    std::cout << std::endl;
    return;
  }
  size_t pop = 0, rep = 0, tar = 0;
  // repCode is the code of the open receptor block; CheckValue needs it because time constants are
  // judged by receptor.
  uint8_t lastReceptor = 0, repCode = 0;
  const PopKey* pendingPop = nullptr;
  const RepKey* pendingRep = nullptr;
  const float popCount = static_cast<float>(ConfSta.size());
  const std::vector<std::string_view> popWords = PopWords(), repWords = RepWords();

  // For warnings only: where the open blocks began, the pending value's keyword, and
  // whether the open block was already reported as broken (its further words are noise).
  uint32_t popLine = 0, blockLine = 0, freqLine = 0;
  std::string popName, pendingWord;
  bool broken = false, selfValue = false, afterUnknown = false, nextAfterUnknown = false;

  // Records a pass may write; a file whose blocks differ between the passes
  // (an unclosed block) can point past them, and such values are dropped.
  auto neuPar = [&]() -> NeuPar_stp* { return pop < NeuPars.size() ? &NeuPars[pop] : nullptr; };
  auto repConf = [&]() -> RepConf* {
    return pop < ConfSta.size() && rep < ConfSta[pop].Reps.size() ? &ConfSta[pop].Reps[rep] : nullptr;
  };
  auto tarConf = [&]() -> TarConf* {
    return pop < NeuPars.size() && tar < NeuPars[pop].Tars.size() ? &NeuPars[pop].Tars[tar] : nullptr;
  };
  auto unknownWord = [&](const std::string& tok, const char* block, const std::vector<std::string_view>& valid) {
    // The word after an unknown keyword is usually its value: one warning says both.
    if (broken || afterUnknown) return;
    WarnWord("'" + tok + "' is not a keyword of " + block + " and is ignored" + Suggest::DidYouMean(tok, valid));
    nextAfterUnknown = true;
  };
  // A block keyword inside a block that does not take it: the block was not closed.
  auto interrupted = [&](const std::string& tok, const std::string& block, const char* end) {
    // The first pass has already refused the file for this block, so a warning would only repeat
    // it.
    const bool said = std::find(UnclosedLines.begin(), UnclosedLines.end(), blockLine) != UnclosedLines.end();
    if (!broken && !said)
      WarnWord(tok + " inside " + block + " opened at line " + std::to_string(blockLine) + " (missing " + end +
               "?); the words up to the next " + end + " belong to that block");
    // Set even when nothing was printed: it silences the later unknown words of this block and the
    // message at the end of the text.
    broken = true;
  };
  auto popBlock = [&]() { return "the population block '" + popName + "'"; };
  // The external input of a finished receptor block.
  auto checkExt = [&]() {
    const RepConf* r = repConf();
    // A zero freqLine means that no FreqExt was read, so a default rate is not judged.
    if (!r || freqLine == 0) return;
    if (const char* name = ExternalReceptorName(r->Code)) CheckExtProbability(freqLine, popName, name, r->FreqExt);
    freqLine = 0;
  };

  TokenReader::ReadLines(*in, [&](const std::string& tok, uint32_t line) {
    CurLine = line;
    // Carries the mark from one word to the next and no further. For "Foo 3 Bar" the warning names
    // Foo, 3 passes in silence, and Bar can be reported again.
    afterUnknown = nextAfterUnknown;
    nextAfterUnknown = false;
    switch (ParseState) {
      case Idle:
        if (tok == "NeuralPopulation") {
          ParseState = PopName;
          popLine = line;
        } else if (const std::string hint = Suggest::DidYouMean(tok, {"NeuralPopulation"});
                   !hint.empty() && !IsBlockWord(tok)) {
          // Free text between blocks is a common way to comment a file; only a word that
          // looks like a mistyped block keyword is worth a warning there.
          WarnWord("'" + tok + "' is outside any population block and is ignored" + hint);
        }
        return;
      case PopName: {
        // Counts the population as it begins: the first of four shows 25%. The carriage return
        // lets the next figure overwrite this one.
        const float percent = static_cast<float>(pop + 1) * 100.0f / popCount;
        std::cout << "Configuration file setup:" << percent << "%        \r" << std::flush;
        ParseState = InPop;
        popName = tok;
        broken = false;
        return;
      }
      case InPop:
        if (selfValue) {  // the value of SelfConnection, which the statistics pass reads
          // The next word is consumed here whatever it is, just as the first pass does, so both
          // passes keep agreeing on where blocks begin and end.
          selfValue = false;
          if (tok != "true" && tok != "false")
            WarnWord("SelfConnection '" + tok + "' is neither true nor false; it reads as false" +
                     Suggest::DidYouMean(tok, {"true", "false"}));
          return;
        }
        if (tok == "Receptor") {
          ParseState = RepWord;
          blockLine = line;
        } else if (tok == "TargetPopulation") {
          ParseState = TarName;
          blockLine = line;
        } else if (tok == "EndNeuralPopulation") {
          ++pop;
          // Both indices count within one population, so they restart for the next.
          rep = tar = 0;
          ParseState = Idle;
          broken = false;
        } else if (tok == "SelfConnection") {
          selfValue = true;
        } else {
          bool found = false;
          for (const PopKey& key : PopKeys)
            if (tok == key.Word) {
              // Points into a constexpr table, so it is still valid when the value arrives,
              // perhaps some lines later.
              pendingPop = &key;
              pendingWord = tok;
              ParseState = key.State;
              found = true;
              break;
            }
          if (found) return;
          if (tok == "NeuralPopulation") {
            // interrupted reports blockLine, so it is pointed at the population's own line. The
            // first pass stored that same line in UnclosedLines, which is how the two messages are
            // matched.
            blockLine = popLine;
            interrupted(tok, popBlock(), "EndNeuralPopulation");
          } else if (IsBlockWord(tok)) {
            // Only EndReceptor and EndTargetPopulation can still arrive here; the state does not
            // change.
            if (!broken) WarnWord(tok + " without its block in " + popBlock() + "; it is ignored");
          } else {
            unknownWord(tok, ("a population block ('" + popName + "')").c_str(), popWords);
          }
        }
        return;
      case RepWord: {
        const uint8_t code = ReceptorWord(*this, tok, lastReceptor);
        repCode = code;
        if (RepConf* r = repConf()) r->Code = code;
        ParseState = InRep;
        broken = false;
        return;
      }
      case InRep:
        if (tok == "EndReceptor") {
          // Has to come before ++rep, since it reads the record of the block that is closing.
          checkExt();
          ++rep;
          ParseState = InPop;
          broken = false;
        } else {
          for (const RepKey& key : RepKeys)
            if (tok == key.Word) {
              pendingRep = &key;
              pendingWord = tok;
              ParseState = key.State;
              // Only the line is noted now; the check waits for EndReceptor, when the block is
              // finished.
              if (key.Field == &RepConf::FreqExt) freqLine = line;
              return;
            }
          if (IsBlockWord(tok))
            interrupted(tok, "the Receptor block of '" + popName + "'", "EndReceptor");
          else
            unknownWord(tok, "a Receptor block", repWords);
        }
        return;
      case TarName: {
        // The first pass has collected the names of the whole file, so a target may be defined
        // further down than the block that names it.
        const int32_t target = FindPopulation(tok);
        const bool lost = std::find(LostPopulations.begin(), LostPopulations.end(), tok) != LostPopulations.end();
        if (target < 0 && !lost) {
          std::vector<std::string_view> names;
          for (const NetConfSta& c : ConfSta) names.push_back(c.Name);
          WarnWord("TargetPopulation '" + tok + "' names no population; the target stays population 0" +
                   Suggest::DidYouMean(tok, names));
        }
        // An unknown name leaves Target as the record was created.
        if (TarConf* t = tarConf(); t && target >= 0) t->Target = target;
        ParseState = InTar;
        broken = false;
        return;
      }
      case InTar:
        if (tok == "EndTargetPopulation") {
          ++tar;
          ParseState = InPop;
          broken = false;
        } else if (tok == "Connectivity") {
          ParseState = TarConnectivity;
          pendingWord = tok;
        } else if (tok == "TargetReceptor") {
          ParseState = TarReceptor;
          pendingWord = tok;
        } else if (tok == "MeanEff") {
          ParseState = TarMeanEff;
          pendingWord = tok;
        } else if (tok == "weight") {
          ParseState = TarWeight;
          pendingWord = tok;
        } else if (IsBlockWord(tok)) {
          interrupted(tok, "the TargetPopulation block of '" + popName + "'", "EndTargetPopulation");
        } else {
          unknownWord(tok, "a TargetPopulation block", TarWords);
        }
        return;
      case TarConnectivity: {
        float v = NumberText::Float(tok);
        // CheckValue takes v by reference, so the record is filled only afterwards. CheckReal runs
        // only when CheckValue reported nothing, so one value draws at most one message; the other
        // values follow the same pattern.
        if (!CheckValue(ValueRules::Block::Target, "Connectivity", tok, v)) CheckReal("Connectivity", tok);
        // A v of 1.5 is stored as 1.
        if (TarConf* t = tarConf()) t->Connectivity = std::min(v, 1.0f);
        ParseState = InTar;
        return;
      }
      case TarReceptor: {
        const uint8_t code = ReceptorWord(*this, tok, lastReceptor);
        if (TarConf* t = tarConf()) t->Receptor = code;
        ParseState = InTar;
        return;
      }
      case TarMeanEff: {
        float v = NumberText::Float(tok);
        if (!CheckValue(ValueRules::Block::Target, "MeanEff", tok, v)) CheckReal("MeanEff", tok);
        if (TarConf* t = tarConf()) t->MeanEff = v;
        ParseState = InTar;
        return;
      }
      case TarWeight: {
        float v = NumberText::Float(tok);
        if (!CheckValue(ValueRules::Block::Target, "weight", tok, v)) CheckReal("weight", tok);
        if (TarConf* t = tarConf()) t->weight = v;
        ParseState = InTar;
        return;
      }
      // The value states of PopKeys and RepKeys have no case of their own and go on to the two
      // checks below.
      default:
        break;
    }
    if (pendingRep && ParseState == pendingRep->State) {
      float v = NumberText::Float(tok);
      if (!CheckValue(ValueRules::Block::Receptor, pendingWord, tok, v, repCode)) CheckReal(pendingWord, tok);
      // When the record is out of range only the value is dropped. The state still returns to
      // InRep, so the pass keeps in step with the words.
      if (RepConf* r = repConf()) r->*(pendingRep->Field) = v;
      pendingRep = nullptr;
      ParseState = InRep;
      return;
    }
    if (pendingPop && ParseState == pendingPop->State) {
      NeuPar_stp* p = neuPar();
      // Both readings are taken and the conversion kind picks one: "2.7" gives a real of 2.7 and a
      // whole of 2.
      float real = NumberText::Float(tok);
      int32_t whole = NumberText::Int(tok);
      if (pendingPop->How == Conv::Float) {
        if (!CheckValue(ValueRules::Block::Population, pendingWord, tok, real)) CheckReal(pendingWord, tok);
      } else if (!CheckValue(ValueRules::Block::Population, pendingWord, tok, whole)) {
        CheckInt(pendingWord, tok);
      }
      switch (pendingPop->How) {
        case Conv::Size:
          if (pop < ConfSta.size()) ConfSta[pop].N = whole;
          break;
        case Conv::Float:
          if (p) {
            p->*(pendingPop->FloatField) = real;
            // Given marks the keys that the file set itself; the stored number could not show this
            // when it equals the default.
            if (pendingPop->FloatField == &NeuPar_stp::Vth) p->Given |= GivenKey::Threshold;
            if (pendingPop->FloatField == &NeuPar_stp::El) p->Given |= GivenKey::RestPot;
            if (pendingPop->FloatField == &NeuPar_stp::Cm) p->Given |= GivenKey::C;
            if (pendingPop->FloatField == &NeuPar_stp::Taum) p->Given |= GivenKey::Taum;
          }
          break;
        case Conv::StepsPlusOne:
          // The one is added in double, so a step count already at the int maximum saturates again
          // instead of overflowing. A RefactoryPeriod of 2 at dt 0.5 gives 4 + 1 = 5 steps.
          if (p) p->*(pendingPop->IntField) = NumberText::SaturatedInt(static_cast<double>(ToSteps(whole, dt)) + 1.0);
          break;
        case Conv::Steps:
          // No extra step here, and a part of a step is dropped: 1 ms at dt 0.3 gives 3 steps.
          if (p) p->*(pendingPop->IntField) = ToSteps(whole, dt);
          break;
      }
      pendingPop = nullptr;
      ParseState = InPop;
    }
  });
  // Names whatever the end of the text left open. A broken block was reported before and counts as
  // Idle. Values read so far stay in the records.
  switch (broken ? Idle : ParseState) {
    case Idle:
      break;
    case PopName:
      WarnWord("the file ends after NeuralPopulation, before the population's name");
      break;
    case InPop:
      Warn(popLine, "the file ends inside " + popBlock() + " (missing EndNeuralPopulation?)");
      break;
    case RepWord:
    case InRep:
      Warn(blockLine, "the file ends inside the Receptor block of '" + popName + "' (missing EndReceptor?)");
      break;
    case TarName:
    case InTar:
      Warn(blockLine,
           "the file ends inside the TargetPopulation block of '" + popName + "' (missing EndTargetPopulation?)");
      break;
    default:
      // Each keyword that enters a value state sets pendingWord, so it names the one whose value
      // is due.
      WarnWord("the file ends after " + (pendingWord.empty() ? std::string("a keyword") : pendingWord) +
               ", before its value");
      break;
  }
  std::cout << std::endl;
}
