// The two passes over the protocol file, and the command-line output controls.
#include <algorithm>
#include <iostream>
#include <limits>

#include "input/NumberText.h"
#include "input/Parser.h"
#include "input/TokenReader.h"

namespace {

enum : int32_t {
  Idle = 0,
  // macro pass
  InMacro = 85,
  GroupNameValue = 86,
  InMembers = 87,
  InSeeds = 88,
  // event
  EventTimeValue = 65,
  InEvent = 66,
  EventTypeValue = 67,
  EventLabelValue = 68,
  EventPopulationValue = 69,
  EventReceptorValue = 70,
  EventVar1Value = 71,
  EventVar2Value = 72,
  // output block
  InOutput = 75,
  OutFileNameValue = 76,
  OutTypeValue = 77,
  OutWindowValue = 78,
  OutPrintStepValue = 79,
  OutEventTimeValue = 80,
  OutPopulationValue = 82,
  OutSumAllValue = 83,
  OutAlignValue = 84,
};

constexpr uint32_t AllPopulations = 4294967295u;

uint8_t EventReceptorWord(const Parser& parser, const std::string& word, uint8_t& last) {
  for (const ReceptorKind& k : Receptors::Table)
    if (k.Word && word == k.Word) return last = k.Code;
  parser.WarnWord("'" + word + "' is not a receptor or subtype word; code " + std::to_string(last) +
                  " (the last one read) is used");
  return last;
}

int32_t FindGroup(const std::vector<GroupExtent>& groups, const std::string& name) {
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

void Parser::DefMacroStream(std::istream* in) {
  ParseState = Idle;
  std::cout << "protocal Macros setup" << std::endl;
  if (!in) return;
  GroupExtent building;
  TokenReader::Read(*in, [&](const std::string& tok) {
    switch (ParseState) {
      case Idle:
        if (tok == "DefineMacro") ParseState = InMacro;
        break;
      case InMacro:
        if (tok == "GroupName")
          ParseState = GroupNameValue;
        else if (tok == "GroupMembers")
          ParseState = InMembers;
        else if (tok == "RandomSeeds")
          ParseState = InSeeds;
        else if (tok == "EndDefineMacro")
          ParseState = Idle;
        break;
      case GroupNameValue:
        building.Name = tok;
        ParseState = InMacro;
        break;
      case InMembers:
        if (tok == "EndGroupMembers") {
          Groups.push_back(building);
          building.Members.clear();
          ParseState = InMacro;
        } else if (const int32_t p = FindPopulation(tok); p >= 0) {
          building.Members.push_back(static_cast<uint32_t>(p));
        } else {
          WarnWord("group member '" + tok + "' names no population and is left out");
        }
        break;
      case InSeeds:
        if (tok == "EndRandomSeeds") {
          ParseState = InMacro;
        } else if (const int32_t seed = NumberText::Int(tok); seed >= 0) {
          Seeds.push_back(static_cast<uint32_t>(seed));
        }
        break;
      default:
        break;
    }
  });
}

void Parser::Comm(std::vector<OutCtr>& outputs) {
  auto add = [&](const char* typeName, int32_t typeCode, const std::string& file) {
    OutCtr out;
    out.TypeName = typeName;
    out.TypeCode = typeCode;
    out.FileName = file;
    for (uint32_t p = 0; p < ConfSta.size(); ++p) out.Populations.push_back(p);
    outputs.push_back(std::move(out));
  };
  if (MemPotOn) add("MemPot", OutType::MemPot, MemPotFile);
  if (SpikeOn) add("Spike", OutType::Spike, SpikeFile);
  if (RateOn) add("FiringRate", OutType::FiringRate, RateFile);
}

void Parser::ParseProStream(std::istream* in, std::vector<TmEvt>& events, std::vector<OutCtr>& outputs) {
  ParseState = Idle;
  std::cout << "protocal file setup" << std::endl;
  const uint32_t popCount = static_cast<uint32_t>(ConfSta.size());
  std::vector<TmEvt> collected;
  TmEvt event;
  OutCtr output;
  uint8_t lastReceptor = 0;

  auto setOutputType = [&](const std::string& word) {
    struct Accepted {
      const char* Word;
      int32_t Code;
      bool Allowed;
    };
    const Accepted types[] = {{"MemPot", OutType::MemPot, !MemPotOn},
                              {"Spike", OutType::Spike, !SpikeOn},
                              {"FiringRate", OutType::FiringRate, !RateOn},
                              {"GatingVariable", OutType::GatingVariable, true},
                              {"IsynSeparatedSum", OutType::IsynSeparatedSum, true},
                              {"SaveAllStates", OutType::SaveAllStates, true},
                              {"SynapticWeight", OutType::SynapticWeight, true},
                              {"DeltaMemPotLimit", OutType::DeltaMemPotLimit, true}};
    for (const Accepted& t : types)
      if (word == t.Word && t.Allowed) {
        output.TypeName = word;
        output.TypeCode = t.Code;
      }
  };

  if (in) {
    TokenReader::Read(*in, [&](const std::string& tok) {
      switch (ParseState) {
        case Idle:
          if (tok == "EventTime")
            ParseState = EventTimeValue;
          else if (tok == "OutControl")
            ParseState = InOutput;
          break;
        case EventTimeValue:
          if (tok == "NoLimit") {
            event.NoLimit = true;
            event.Time = std::numeric_limits<float>::max();
          } else {
            event.NoLimit = false;
            event.Time = NumberText::Float(tok) * 0.001f;
          }
          ParseState = InEvent;
          break;
        case InEvent:
          if (tok == "Type")
            ParseState = EventTypeValue;
          else if (tok == "Label" || tok == "InFile")
            ParseState = EventLabelValue;
          else if (tok == "Population")
            ParseState = EventPopulationValue;
          else if (tok == "Receptor" || tok == "SubType")
            ParseState = EventReceptorValue;
          else if (tok == "FreqExt" || tok == "GaussMean")
            ParseState = EventVar1Value;
          else if (tok == "GaussSTD")
            ParseState = EventVar2Value;
          else if (tok == "EndEvent") {
            collected.push_back(event);
            event.init();
            ParseState = Idle;
          }
          break;
        case EventTypeValue:
          if (tok == "ChangeExtFreq")
            event.Type = EventType::ChangeExtFreq;
          else if (tok == "CurrentInjec" || tok == "ChangeMembraneNoise")
            event.Type = EventType::CurrentInjec;
          ParseState = InEvent;
          break;
        case EventLabelValue:
          ParseState = InEvent;
          break;
        case EventPopulationValue:
        {
          const int32_t p = FindPopulation(tok), g = FindGroup(Groups, tok);
          if (p >= 0) event.Target = static_cast<uint32_t>(p);
          if (g >= 0) event.Target = popCount + static_cast<uint32_t>(g);
          if (tok == "AllPopulation") event.Target = AllPopulations;
          if (p < 0 && g < 0 && tok != "AllPopulation")
            WarnWord("event Population '" + tok + "' names no population or group; the event keeps target " +
                     std::to_string(event.Target));
        }
          ParseState = InEvent;
          break;
        case EventReceptorValue:
          event.Receptor = EventReceptorWord(*this, tok, lastReceptor);
          ParseState = InEvent;
          break;
        case EventVar1Value:
          event.Variable1 = NumberText::Float(tok);
          ParseState = InEvent;
          break;
        case EventVar2Value:
          event.Variable2 = NumberText::Float(tok);
          ParseState = InEvent;
          break;
        case InOutput:
          if (tok == "FileName")
            ParseState = OutFileNameValue;
          else if (tok == "Type")
            ParseState = OutTypeValue;
          else if (tok == "FiringRateWindow")
            ParseState = OutWindowValue;
          else if (tok == "PrintStep")
            ParseState = OutPrintStepValue;
          else if (tok == "SumAllPopulation")
            ParseState = OutSumAllValue;
          else if (tok == "Align")
            ParseState = OutAlignValue;
          else if (tok == "EventTime")
            ParseState = OutEventTimeValue;
          else if (tok == "population")
            ParseState = OutPopulationValue;
          else if (tok == "EndOutputFile") {
            if (output.TypeName != "Non") outputs.push_back(output);
            output.init();
            output.Populations.clear();
          } else if (tok == "EndOutControl")
            ParseState = Idle;
          break;
        case OutFileNameValue:
          output.FileName = tok;
          ParseState = InOutput;
          break;
        case OutTypeValue:
          setOutputType(tok);
          ParseState = InOutput;
          break;
        case OutWindowValue:
          output.RateWindow = NumberText::CeilInt(tok);
          ParseState = InOutput;
          break;
        case OutPrintStepValue:
          output.PrintStep = NumberText::CeilInt(tok);
          ParseState = InOutput;
          break;
        case OutEventTimeValue:
          output.EventTime = NumberText::Float(tok) * 0.001f;
          ParseState = InOutput;
          break;
        case OutPopulationValue:
          if (tok == "AllPopulation") {
            for (uint32_t p = 0; p < popCount; ++p) output.Populations.push_back(p);
          } else {
            const int32_t p = FindPopulation(tok), g = FindGroup(Groups, tok);
            if (p >= 0) output.Populations.push_back(static_cast<uint32_t>(p));
            if (g >= 0)
              for (uint32_t m : Groups[static_cast<size_t>(g)].Members) output.Populations.push_back(m);
            if (p < 0 && g < 0) WarnWord("output population '" + tok + "' names no population or group");
          }
          ParseState = InOutput;
          break;
        case OutSumAllValue:
          if (tok == "true")
            output.Flags |= OutFlag::SumAllPopulation;
          else
            output.Flags &= ~OutFlag::SumAllPopulation;
          ParseState = InOutput;
          break;
        case OutAlignValue:
          if (tok == "true")
            output.Flags |= OutFlag::Align;
          else
            output.Flags &= ~OutFlag::Align;
          ParseState = InOutput;
          break;
        default:
          break;
      }
    });
  }

  for (const TmEvt& e : collected) {
    if (e.Target < popCount) {
      events.push_back(e);
    } else if (e.Target == AllPopulations) {
      for (uint32_t p = 0; p < popCount; ++p) {
        events.push_back(e);
        events.back().Target = p;
      }
    } else if (e.Target - popCount < Groups.size()) {
      for (uint32_t m : Groups[e.Target - popCount].Members) {
        events.push_back(e);
        events.back().Target = m;
      }
    }
  }
  // Events of equal time stay in file order, which is what a reader of the protocol expects.
  std::stable_sort(events.begin(), events.end(), [](const TmEvt& a, const TmEvt& b) { return a.Time < b.Time; });
  Groups.clear();
}
