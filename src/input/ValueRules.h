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

// Ok: silent. Note: how the model behaves with a value inside its meaning (not a
// mistake of the file). Warning: a value outside its meaning that the run can still use,
// said with what is used. Error: the run would compute no number with it.
enum class Level { Ok, Note, Warning, Error };

struct Verdict {
  Level Is = Level::Ok;
  std::string Why;  // "why, and what is used" (warning) or "why" (error)
};

// A real value, as the pass narrowed it to float; `value` becomes what is used.
Verdict CheckReal(const Rule& rule, float& value);
// An integer value: `wide` as strtoll read it (before the cut to 32 bits); `value`
// becomes what is used, in the keyword's own unit (ms for durations, neurons for counts).
Verdict CheckInt(const Rule& rule, const std::string& token, int64_t wide, int32_t& value);

// The model and switches of a run: a time constant is judged by what this run's
// arithmetic does with it.
enum class Model { Gp4, Lif, Gnl };
struct Run {
  Model Is = Model::Gp4;
  bool STP = false, LTP = false;
  float Dt = 0.1f;     // ms, the step of the model's integration (LIF_GP4 always 0.1)
  int32_t Solver = 2;  // 0 RK4, 2 Euler, anything else Heun (LIF_GP4's explicit solvers)
};
// Why this run does not read a time constant ("" when it does); `code` is the receptor
// code of a Receptor block's value.
std::string Unread(const Rule& rule, uint8_t code, const Run& run);
// A time constant (TimeConstant or OffTime) as this run reads it. `value` is kept as read
// (the model applies its own limits when it builds the network).
Verdict CheckTimeConstant(const Rule& rule, uint8_t code, const Run& run, float value);

}  // namespace ValueRules
