#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// What each numeric keyword of the two input files means, and what is done with a value
// outside that meaning: a warning with the value that is used (as read, or clamped), or
// an error when no run can mean anything with it. The configuration and protocol passes
// consult this one table for every value they read.
namespace ValueRules {

// The block a keyword belongs to (the same word can mean different things in two blocks).
enum class Block { Population, Receptor, Target, Event, Output };

enum class Kind {
  Count,         // whole number of things, 0 allowed, never negative
  Potential,     // mV, any finite value
  Real,          // any finite value
  TimeConstant,  // ms, finite and above 0 (divides the step)
  OffTime,       // ms, finite, 0 switches the mechanism off, never negative
  Duration,      // whole ms, steps at the time step; negative is clamped to 0
  Capacitance,   // nF, finite and above 0 (divides the currents)
  Conductance,   // finite; negative is used as read with a warning
  Connections,   // a number of connections as a real factor; negative is used as read with a warning
  Probability,   // finite, 0 to 1; above 1 becomes 1 (Connectivity) or is used as read
  Rate,          // Hz, finite; negative is clamped to 0
  Spread,        // standard deviation, finite; negative is replaced by its absolute value
  EventTime,     // ms, finite (NoLimit is a word, not a value)
  Interval,      // whole ms of an output, ceiling of the value; at least 1 is checked later
};

struct Rule {
  Block Where;
  std::string_view Keyword;
  Kind What;
};

// The rule of a keyword in a block, or null for a keyword without a numeric value.
const Rule* Find(Block where, std::string_view keyword);

enum class Level { Ok, Warning, Error };

struct Verdict {
  Level Is = Level::Ok;
  std::string Why;  // "why, and what is used" (warning) or "why" (error)
};

// A real value, as the pass narrowed it to float; `value` becomes what is used.
Verdict CheckReal(const Rule& rule, float& value);
// An integer value: `wide` as strtoll read it (before the cut to 32 bits); `value`
// becomes what is used, in the keyword's own unit (ms for durations, neurons for counts).
Verdict CheckInt(const Rule& rule, const std::string& token, int64_t wide, int32_t& value);

}  // namespace ValueRules
