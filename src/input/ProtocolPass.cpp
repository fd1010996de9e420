// The two passes over the protocol file, and the command-line output controls.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "input/NumberText.h"
#include "input/Parser.h"
#include "input/Suggest.h"
#include "input/TokenReader.h"

namespace {

// Reads the protocol text in two passes and turns the command-line switches into outputs. Each
// pass is a state machine fed one token at a time: a keyword selects the state that takes the next
// token as its value, and that state returns to its block. The macro pass looks member names up
// among the populations, so these must already be read, and leaves groups and seeds in the parser;
// the event pass needs those groups to resolve names and empties them when done. Events are
// collected with encoded targets first and expanded to one event per population only after the
// whole stream is read.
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

// Event target meaning every population. It shares the number range with real targets: values
// below the population count are population indices, and values from that count up are group
// indices shifted by it.
constexpr uint32_t AllPopulations = 4294967295u;

// Looks the word up in the receptor table and remembers the code found in `last`, which the caller
// keeps for the whole pass. An unknown word therefore gives the code of the previous recognised
// receptor, even one from an earlier event, or 0 when there was none.
uint8_t EventReceptorWord(Parser& parser, const std::string& word, uint8_t& last) {
  std::vector<std::string_view> valid;
  for (const ReceptorKind& k : Receptors::Table) {
    // Entries without a word must be skipped before the comparison, since comparing a std::string
    // with a null pointer is undefined.
    if (!k.Word) continue;
    if (word == k.Word) return last = k.Code;
    valid.push_back(k.Word);
  }
  parser.WarnWord("'" + word + "' is not a receptor or subtype word; code " + std::to_string(last) +
                  " (the last one read) is used" + Suggest::DidYouMean(word, valid));
  return last;
}

// These lists only feed the spelling suggestions. The passes compare tokens with their own
// literals, so a new keyword has to be added both here and in the state that accepts it.
const std::vector<std::string_view> MacroWords = {"GroupName", "GroupMembers", "RandomSeeds", "EndDefineMacro"};
const std::vector<std::string_view> EventWords = {"Type",    "Label",   "InFile",    "Population", "Receptor",
                                                  "SubType", "FreqExt", "GaussMean", "GaussSTD",   "EndEvent"};
const std::vector<std::string_view> OutputWords = {"FileName",         "Type",         "FiringRateWindow", "PrintStep",
                                                   "SumAllPopulation", "Align",        "EventTime",        "population",
                                                   "EndOutputFile",    "EndOutControl"};
const std::vector<std::string_view> TopWords = {"EventTime", "OutControl", "DefineMacro"};
// The last two types are stored under the same event code, so later code cannot tell them apart by
// type.
const std::vector<std::string_view> EventTypes = {"ChangeExtFreq", "CurrentInjec", "ChangeMembraneNoise"};
const std::vector<std::string_view> OutputTypes = {
    "MemPot",           "Spike",         "FiringRate",     "GatingVariable",
    "IsynSeparatedSum", "SaveAllStates", "SynapticWeight", "DeltaMemPotLimit"};

// Words that open a block of the protocol, or close one of the macro block.
bool IsTopWord(const std::string& tok) { return tok == "EventTime" || tok == "OutControl" || tok == "DefineMacro"; }

// The views point into the names of the records passed in, so the result must not outlive them or
// be kept across a change to either vector.
std::vector<std::string_view> NamesOf(const std::vector<NetConfSta>& pops, const std::vector<GroupExtent>& groups,
                                      bool all) {
  std::vector<std::string_view> names;
  for (const NetConfSta& c : pops) names.push_back(c.Name);
  for (const GroupExtent& g : groups) names.push_back(g.Name);
  if (all) names.push_back("AllPopulation");
  return names;
}

// Returns the first group of that name, so a later group with the same name can't be reached by
// name; -1 when there is none.
int32_t FindGroup(const std::vector<GroupExtent>& groups, const std::string& name) {
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

// Appends to Groups and Seeds rather than replacing them. Member names become population indices
// here, so the event pass never has to look them up again. A null stream leaves both unchanged.
void Parser::DefMacroStream(std::istream* in) {
  ParseState = Idle;
  std::cout << "protocal Macros setup" << std::endl;
  if (!in) return;
  GroupExtent building;
  // For warnings only (the event pass reports what lies outside the macro blocks).
  uint32_t macroLine = 0, listLine = 0;
  // `broken` silences follow-up warnings once a block was found to be missing its end;
  // `afterUnknown` silences just the one token after an unknown keyword.
  bool broken = false, afterUnknown = false;
  // Reports a keyword that shows the open block was never closed, once per broken block. It leaves
  // ParseState alone: the pass stays in the block and goes on reading until the proper end word
  // comes.
  auto interrupted = [&](const std::string& tok, const char* block, uint32_t opened, const char* end) {
    if (!broken)
      WarnWord(tok + " inside the " + block + " opened at line " + std::to_string(opened) + " (missing " + end + "?)");
    broken = true;
  };
  TokenReader::ReadLines(*in, [&](const std::string& tok, uint32_t line) {
    CurLine = line;
    switch (ParseState) {
      case Idle:
        if (tok == "DefineMacro") {
          ParseState = InMacro;
          macroLine = line;
          broken = false;
        }
        break;
      case InMacro:
        if (tok == "GroupName")
          ParseState = GroupNameValue;
        else if (tok == "GroupMembers")
          ParseState = InMembers, listLine = line;
        else if (tok == "RandomSeeds")
          ParseState = InSeeds, listLine = line;
        else if (tok == "EndDefineMacro")
          ParseState = Idle;
        else if (IsTopWord(tok))
          interrupted(tok, "DefineMacro block", macroLine, "EndDefineMacro");
        else if (!broken && !afterUnknown) {
          // With `Foo=3 Bar=4`, Foo is reported, 3 is passed over in silence and Bar is reported
          // again. The early return keeps the flag set for the next token; every other path
          // through this state clears it.
          WarnWord("'" + tok + "' is not a keyword of a DefineMacro block and is ignored" +
                   Suggest::DidYouMean(tok, MacroWords));
          afterUnknown = true;  // its value needs no warning of its own
          return;
        }
        afterUnknown = false;
        break;
      case GroupNameValue:
        building.Name = tok;
        ParseState = InMacro;
        break;
      case InMembers:
        if (tok == "EndGroupMembers") {
          // Stores a copy, so the same object can collect the next group. Only the members are
          // cleared: the name stays until another GroupName replaces it. An empty list still
          // creates a group, one that expands to no population.
          Groups.push_back(building);
          building.Members.clear();
          ParseState = InMacro;
          broken = false;
        } else if (const int32_t p = FindPopulation(tok); p >= 0) {
          // A population listed twice is kept twice, and whatever targets the group is then
          // applied or listed twice for it.
          building.Members.push_back(static_cast<uint32_t>(p));
        } else if (IsTopWord(tok) || tok == "GroupName" || tok == "GroupMembers" || tok == "RandomSeeds" ||
                   tok == "EndDefineMacro") {
          interrupted(tok, "GroupMembers list", listLine, "EndGroupMembers");
        } else if (NamesKnown() && !broken) {
          // When the configuration could not be read no name can match, so the message is withheld
          // instead of being repeated for each member.
          WarnWord("group member '" + tok + "' names no population and is left out" +
                   Suggest::DidYouMean(tok, NamesOf(ConfSta, {}, false)));
        }
        break;
      case InSeeds:
        if (tok == "EndRandomSeeds") {
          ParseState = InMacro;
          broken = false;
        } else {
          if (IsTopWord(tok) || tok == "GroupName" || tok == "GroupMembers" || tok == "EndDefineMacro")
            interrupted(tok, "RandomSeeds list", listLine, "EndRandomSeeds");
          else if (!broken)
            CheckInt("RandomSeeds value", tok);
          // Negative numbers add no seed, while 0 is kept. The order of the file is the order of
          // the seeds.
          if (const int32_t seed = NumberText::Int(tok); seed >= 0) Seeds.push_back(static_cast<uint32_t>(seed));
        }
        break;
      default:
        break;
    }
  });
  // A block already reported as broken is treated as closed, so that one missing end word does not
  // give a second message at the end of the file.
  switch (broken ? Idle : ParseState) {
    case InMacro:
    case GroupNameValue:
      Warn(macroLine, "the file ends inside the DefineMacro block (missing EndDefineMacro?)");
      break;
    case InMembers:
      Warn(listLine, "the file ends inside the GroupMembers list (missing EndGroupMembers?)");
      break;
    case InSeeds:
      Warn(listLine, "the file ends inside the RandomSeeds list (missing EndRandomSeeds?)");
      break;
    default:
      break;
  }
}

// Adds one output per switch that is on, each covering all populations in index order. The event
// pass checks the same switches and refuses these types in the protocol, which keeps a type from
// being written twice.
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
  // An earlier pass whose text ended inside a block leaves its state behind, so the state has to
  // be reset before the first token.
  ParseState = Idle;
  std::cout << "protocal file setup" << std::endl;
  // Also the offset of group targets: with 3 populations, targets 0 to 2 are populations and group
  // 1 is stored as 4. The expansion at the end must use the same count.
  const uint32_t popCount = static_cast<uint32_t>(ConfSta.size());
  std::vector<TmEvt> collected;
  TmEvt event;
  OutCtr output;
  uint8_t lastReceptor = 0;

  // For warnings only: where the open blocks began, whether the open block was already
  // reported as broken, the macro blocks (the macro pass reads them), and the line of an
  // event's FreqExt and of an output's Type.
  uint32_t eventLine = 0, outLine = 0, descLine = 0, freqLine = 0;
  bool broken = false, inMacro = false, typeSeen = false, afterUnknown = false, nextAfterUnknown = false;
  std::string eventPopulation;
  // Events read with a time before 0: their place among the collected events, line and token.
  struct NegativeTime {
    // The index the event will have once EndEvent stores it, taken while its time is read. An
    // event that is never closed leaves an index past the end of the collected events.
    size_t Index;
    uint32_t Line;
    std::string Token;
  };
  std::vector<NegativeTime> negativeTimes;
  auto interrupted = [&](const std::string& tok, const char* block, uint32_t opened, const char* end) {
    if (!broken)
      WarnWord(tok + " inside the " + block + " opened at line " + std::to_string(opened) + " (missing " + end + "?)");
    broken = true;
  };
  auto unknownWord = [&](const std::string& tok, const char* block, const std::vector<std::string_view>& valid) {
    // The word after an unknown keyword is usually its value: one warning says both.
    if (broken || afterUnknown) return;
    WarnWord("'" + tok + "' is not a keyword of " + block + " and is ignored" + Suggest::DidYouMean(tok, valid));
    nextAfterUnknown = true;
  };
  // Only warns; the caller decides the flag. The comparison is case-sensitive, so `True` is
  // reported and reads as false.
  auto flagValue = [&](const char* keyword, const std::string& tok) {
    if (tok != "true" && tok != "false")
      WarnWord(std::string(keyword) + " '" + tok + "' is neither true nor false; it reads as false" +
               Suggest::DidYouMean(tok, {"true", "false"}));
  };
  // Sets name and code together, and only for a type that is known and allowed. With the
  // command-line MemPot switch on, `Type=MemPot` changes nothing and gives no warning, but still
  // counts as a Type seen, so the end of the description stays silent too.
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
    bool known = false;
    for (const Accepted& t : types) {
      known = known || word == t.Word;
      if (word == t.Word && t.Allowed) {
        output.TypeName = word;
        output.TypeCode = t.Code;
      }
    }
    // A type the command line already writes is dropped on purpose; any other word is a mistake.
    if (!known)
      WarnWord("'" + word + "' is not an output type; the output keeps type " + output.TypeName +
               Suggest::DidYouMean(word, OutputTypes));
    typeSeen = true;
  };

  if (in) {
    TokenReader::ReadLines(*in, [&](const std::string& tok, uint32_t line) {
      CurLine = line;
      // Moves the mark set by the previous token into place and clears it for the next, so an
      // unknown keyword silences exactly one following token.
      afterUnknown = nextAfterUnknown;
      nextAfterUnknown = false;
      switch (ParseState) {
        case Idle:
          if (tok == "EventTime") {
            ParseState = EventTimeValue;
            eventLine = line;
            broken = false;
          } else if (tok == "OutControl") {
            ParseState = InOutput;
            outLine = descLine = line;
            broken = false;
          } else if (tok == "DefineMacro") {
            // Macro contents are skipped without leaving Idle. EventTime and OutControl are tested
            // before this flag, so a macro block without its end word does not swallow the events
            // after it; the flag only holds back spelling hints.
            inMacro = true;
          } else if (inMacro) {
            if (tok == "EndDefineMacro") inMacro = false;
          } else if (const std::string hint = Suggest::DidYouMean(tok, TopWords);
                     !hint.empty() && tok != "EndEvent" && tok != "EndOutControl" && tok != "EndDefineMacro") {
            // Free text between blocks is a common way to comment a file.
            WarnWord("'" + tok + "' is outside any block and is ignored" + hint);
          }
          break;
        case EventTimeValue:
          if (tok == "NoLimit") {
            event.NoLimit = true;
            // The largest float makes the event sort behind every event with an ordinary time.
            event.Time = std::numeric_limits<float>::max();
          } else {
            float ms = NumberText::Float(tok);
            // The value check comes first and may replace `ms` by what is used. The check of the
            // number's spelling runs only if the first said nothing, so a token gets one message
            // at most.
            if (!CheckValue(ValueRules::Block::Event, "EventTime", tok, ms)) CheckReal("EventTime", tok);
            event.NoLimit = false;
            // The file gives milliseconds and events hold seconds: 250 becomes 0.25.
            event.Time = ms * 0.001f;
            if (std::isfinite(event.Time) && event.Time < 0) negativeTimes.push_back({collected.size(), line, tok});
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
            ParseState = EventVar1Value, freqLine = tok == "FreqExt" ? line : 0;
          else if (tok == "GaussSTD")
            ParseState = EventVar2Value;
          else if (tok == "EndEvent") {
            // The probability note has to wait for EndEvent, because type, receptor, population
            // and rate may come in any order within the event. It is given only if the last
            // Variable1 keyword was FreqExt and the receptor takes external input.
            if (event.Type == EventType::ChangeExtFreq && freqLine > 0 && NamesKnown())
              if (const char* name = ExternalReceptorName(event.Receptor))
                CheckExtProbability(freqLine, eventPopulation, name, event.Variable1);
            collected.push_back(event);
            event.init();
            ParseState = Idle;
            freqLine = 0;
            broken = false;
          } else if (IsTopWord(tok))
            interrupted(tok, "event", eventLine, "EndEvent");
          else
            unknownWord(tok, "an event", EventWords);
          break;
        case EventTypeValue:
          // ChangeMembraneNoise is read as a second word for CurrentInjec. An unknown type leaves
          // the one set before in place.
          if (tok == "ChangeExtFreq")
            event.Type = EventType::ChangeExtFreq;
          else if (tok == "CurrentInjec" || tok == "ChangeMembraneNoise")
            event.Type = EventType::CurrentInjec;
          else
            WarnWord("'" + tok + "' is not an event type; the event keeps type " + std::to_string(event.Type) +
                     Suggest::DidYouMean(tok, EventTypes));
          ParseState = InEvent;
          break;
        case EventLabelValue:
          // The value of Label or InFile is consumed but not stored; without this state it would
          // be taken for a keyword of the event.
          ParseState = InEvent;
          break;
        case EventPopulationValue:
        {
          const int32_t p = FindPopulation(tok), g = FindGroup(Groups, tok);
          // Later matches overwrite earlier ones: a group wins over a population of the same name,
          // and the word AllPopulation wins over both. If nothing matches, the target stays as it
          // was.
          if (p >= 0) event.Target = static_cast<uint32_t>(p);
          if (g >= 0) event.Target = popCount + static_cast<uint32_t>(g);
          if (tok == "AllPopulation") event.Target = AllPopulations;
          if (p < 0 && g < 0 && tok != "AllPopulation" && NamesKnown())
            WarnWord("event Population '" + tok + "' names no population or group; the event keeps target " +
                     std::to_string(event.Target) + Suggest::DidYouMean(tok, NamesOf(ConfSta, Groups, true)));
          eventPopulation = tok;
        }
          ParseState = InEvent;
          break;
        case EventReceptorValue:
          event.Receptor = EventReceptorWord(*this, tok, lastReceptor);
          ParseState = InEvent;
          break;
        case EventVar1Value: {
          // FreqExt and GaussMean share this state and Variable1. A nonzero `freqLine` tells that
          // FreqExt was the keyword, which selects the rule the value is checked against.
          const char* keyword = freqLine ? "FreqExt" : "GaussMean";
          float v = NumberText::Float(tok);
          if (!CheckValue(ValueRules::Block::Event, keyword, tok, v)) CheckReal(keyword, tok);
          event.Variable1 = v;
          ParseState = InEvent;
          break;
        }
        case EventVar2Value: {
          float v = NumberText::Float(tok);
          if (!CheckValue(ValueRules::Block::Event, "GaussSTD", tok, v)) CheckReal("GaussSTD", tok);
          event.Variable2 = v;
          ParseState = InEvent;
          break;
        }
        case InOutput:
          if (tok == "FileName")
            ParseState = OutFileNameValue, descLine = line;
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
            // The name "Non" marks a description that got no usable type, and such a description
            // is never stored. The warning is kept for the case where no Type was given at all,
            // since a refused type was either reported or dropped on purpose.
            if (output.TypeName != "Non")
              outputs.push_back(output);
            else if (!typeSeen && !broken)
              Warn(descLine,
                   "the output description of '" + output.FileName + "' has no Type, so no file is written for it");
            output.init();
            output.Populations.clear();
            typeSeen = false;
            // The next description begins here until its FileName moves the mark, so a warning
            // about it points at the right place.
            descLine = line;
            broken = false;
          } else if (tok == "EndOutControl") {
            if ((output.FileName != "Non" || output.TypeName != "Non") && !broken)
              Warn(descLine, "the output description of '" + output.FileName +
                                 "' is not closed by EndOutputFile before EndOutControl, so no file is written "
                                 "for it and its settings carry over into the next description");
            ParseState = Idle;
          } else if (IsTopWord(tok) && tok != "EventTime")
            interrupted(tok, "OutControl block", outLine, "EndOutControl");
          else
            unknownWord(tok, "an OutControl block", OutputWords);
          break;
        case OutFileNameValue:
          output.FileName = tok;
          ParseState = InOutput;
          break;
        case OutTypeValue:
          setOutputType(tok);
          ParseState = InOutput;
          break;
        case OutWindowValue: {
          float v = NumberText::Float(tok);
          if (!CheckValue(ValueRules::Block::Output, "FiringRateWindow", tok, v)) CheckReal("FiringRateWindow", tok);
          output.RateWindow = NumberText::CeilInt(tok);
          ParseState = InOutput;
          break;
        }
        case OutPrintStepValue: {
          float v = NumberText::Float(tok);
          if (!CheckValue(ValueRules::Block::Output, "PrintStep", tok, v)) CheckReal("PrintStep", tok);
          output.PrintStep = NumberText::CeilInt(tok);
          ParseState = InOutput;
          break;
        }
        case OutEventTimeValue: {
          float v = NumberText::Float(tok);
          if (!CheckValue(ValueRules::Block::Output, "EventTime", tok, v)) CheckReal("EventTime", tok);
          // Converted from milliseconds to seconds like the time of an event: 500 becomes 0.5.
          output.EventTime = v * 0.001f;
          ParseState = InOutput;
          break;
        }
        case OutPopulationValue:
          if (tok == "AllPopulation") {
            // Populations are appended, never replaced, so several `population` keywords add up
            // and one named twice is listed twice.
            for (uint32_t p = 0; p < popCount; ++p) output.Populations.push_back(p);
          } else {
            const int32_t p = FindPopulation(tok), g = FindGroup(Groups, tok);
            // Unlike an event target, a name shared by a population and a group adds both: the
            // population first, then the members of the group.
            if (p >= 0) output.Populations.push_back(static_cast<uint32_t>(p));
            if (g >= 0)
              for (uint32_t m : Groups[static_cast<size_t>(g)].Members) output.Populations.push_back(m);
            if (p < 0 && g < 0 && NamesKnown())
              WarnWord("output population '" + tok + "' names no population or group" +
                       Suggest::DidYouMean(tok, NamesOf(ConfSta, Groups, true)));
          }
          ParseState = InOutput;
          break;
        case OutSumAllValue:
          flagValue("SumAllPopulation", tok);
          // Any word other than true clears the bit, so a later SumAllPopulation overrides an
          // earlier one; the other flags are untouched.
          if (tok == "true")
            output.Flags |= OutFlag::SumAllPopulation;
          else
            output.Flags &= ~OutFlag::SumAllPopulation;
          ParseState = InOutput;
          break;
        case OutAlignValue:
          flagValue("Align", tok);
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
    switch (broken ? Idle : ParseState) {  // a broken block was reported where it broke
      case Idle:
        break;
      case EventTimeValue:
      case InEvent:
        Warn(eventLine, "the file ends inside the event opened here (missing EndEvent?); the event is dropped");
        break;
      case InOutput:
        Warn(outLine, "the file ends inside the OutControl block opened here (missing EndOutControl?)");
        break;
      default:
        // Reached when the text stops right after a keyword that was waiting for its value.
        // CurLine still holds the line of that last token, so the warning points at the keyword.
        WarnWord("the file ends before the value of the last keyword");
        break;
    }
  }

  // Resolves the encoded targets. With 3 populations, target 1 gives one event, target 4 gives one
  // for each member of group 1, and AllPopulations gives three. An event whose target fits none of
  // these adds nothing. Results are appended to what `events` already holds, and the sort then
  // covers both.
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
  // The run ends at the last event and starts at time 0: an event before 0 is never
  // applied, and when it is the last one the run has no step at all.
  const bool emptyRun = !events.empty() && !events.back().NoLimit && events.back().Time < 0;
  // When events are applied at once, their time does not decide whether they take effect, so a
  // time before 0 needs no warning.
  if (!EventsInTime) negativeTimes.clear();
  for (const NegativeTime& n : negativeTimes) {
    if (n.Index >= collected.size()) continue;  // an event the file did not close is dropped
    const TmEvt& e = collected[n.Index];
    // After the sort the back holds the latest time. With events at -0.02 and -0.01 s alone, only
    // the second gets the addition; events sharing that latest time all get it.
    const bool last = emptyRun && e.Time == events.back().Time;
    Warn(n.Line, "EventTime=" + n.Token + ": before time 0, so the event is never applied" +
                     (last ? "; it is the last event, so the run is zero steps long" : ""));
  }
  // Every event and output now holds plain population indices, so the groups are no longer needed.
  // Another protocol pass needs the macro pass to run again first, or its group names will match
  // nothing.
  Groups.clear();
}
