/*
 * Judges the numbers given for keywords of the input files. Find maps a block and a keyword to a
 * Rule; CheckReal or CheckInt then tests the value by the rule's Kind and may replace it through
 * the reference argument. CheckTimeConstant is a separate judgement that also needs the run's
 * model, switches, step and solver, and it asks Unread whether the run uses the value at all. The
 * outcome of each check is a Verdict, and the tables behind them are constant.
 */
#include "input/ValueRules.h"

#include "core/Receptor.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace ValueRules {

namespace {

using B = Block;
using K = Kind;

// Block and keyword together form the key, so one word can have a different kind in each block:
// EventTime is an EventTime in the Event block but a plain Real in Output. A second row for the
// same pair would have no effect, since Find stops at the first match. Changing a kind here
// changes both the checks that apply and the wording of the error.
constexpr Rule Rules[] = {
    {B::Population, "N", K::Count},
    {B::Population, "Taum", K::TimeConstant},
    {B::Population, "Threshold", K::Potential},
    {B::Population, "LeakyConductance", K::Conductance},
    {B::Population, "C", K::Capacitance},
    {B::Population, "RevPot", K::Potential},
    {B::Population, "RestPot", K::Potential},
    {B::Population, "ResetPot", K::Potential},
    {B::Population, "RefactoryPeriod", K::Duration},
    {B::Population, "SpikeDly", K::Duration},
    {B::Population, "RestPot_ca", K::Real},
    {B::Population, "Alpha_ca", K::Real},
    {B::Population, "Tau_ca", K::OffTime},
    {B::Population, "Eff_ca", K::Real},
    {B::Population, "STDepressionP", K::Probability},
    {B::Population, "STDepressionTau", K::OffTime},
    {B::Population, "STP_pv", K::Probability},
    {B::Population, "STP_tD", K::TimeConstant},
    {B::Population, "STP_aF", K::Real},
    {B::Population, "STP_tF", K::TimeConstant},
    {B::Population, "STP_aCap", K::Real},
    {B::Population, "STP_tCap", K::TimeConstant},
    {B::Population, "STP_aCar", K::Real},
    {B::Population, "STP_tCar", K::TimeConstant},
    {B::Population, "LTP_tLP", K::TimeConstant},
    {B::Population, "LTP_SpiLPDy", K::Duration},
    {B::Population, "LTP_PosISI", K::Real},
    {B::Population, "LTP_NegISI", K::Real},
    {B::Receptor, "Tau", K::TimeConstant},
    {B::Receptor, "TauXT", K::TimeConstant},
    {B::Receptor, "RevPot", K::Potential},
    {B::Receptor, "FreqExt", K::Rate},
    {B::Receptor, "MeanExtEff", K::Real},
    {B::Receptor, "MeanExtCon", K::Connections},
    {B::Target, "Connectivity", K::Probability},
    {B::Target, "MeanEff", K::Real},
    {B::Target, "weight", K::Real},
    {B::Event, "EventTime", K::EventTime},
    {B::Event, "FreqExt", K::Rate},
    {B::Event, "GaussMean", K::Real},
    {B::Event, "GaussSTD", K::Spread},
    {B::Output, "FiringRateWindow", K::Interval},
    {B::Output, "PrintStep", K::Interval},
    {B::Output, "EventTime", K::Real},
};

// Default stream formatting gives up to six significant digits, so 0.1f widened to double still
// prints as 0.1.
std::string Text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// What a value of each kind must be, the reason of an error.
struct KindText {
  Kind What;
  const char* Must;
};
// Only kinds with their own wording have a row. Real, Conductance, Connections and Spread have
// none and get the general sentence at the end of Must.
constexpr KindText MustTexts[] = {
    {K::Count, "a count must be a whole number from 0 to 2147483647"},
    {K::Potential, "a potential must be a finite number of mV"},
    {K::TimeConstant, "a time constant must be a finite number above 0 ms"},
    {K::OffTime, "a time constant must be a finite number of ms, 0 (off) or above"},
    {K::Duration, "a duration must be a whole number of ms"},
    {K::Capacitance, "a capacitance must be a finite number above 0 nF"},
    {K::Probability, "a probability must be a finite number (from 0 to 1)"},
    {K::Rate, "a rate must be a finite number of Hz"},
    {K::EventTime, "an event time must be a finite number of ms (NoLimit for a run without end)"},
    {K::Interval, "a window or interval must be a number of ms"},
};

const char* Must(const Rule& rule) {
  for (const KindText& t : MustTexts)
    if (t.What == rule.What) return t.Must;
  return "the value must be a finite number";
}

// Neither helper touches the value: a check that clamps must assign it before it returns the
// verdict.
Verdict Warning(std::string why) { return {Level::Warning, std::move(why)}; }
Verdict Error(std::string why) { return {Level::Error, std::move(why)}; }

}  // namespace

// The match is exact and case-sensitive. The pointer leads into the constant table, so it stays
// valid and is not owned by the caller. Test it for null before passing the rule to the checks,
// which take a reference.
const Rule* Find(Block where, std::string_view keyword) {
  for (const Rule& r : Rules)
    if (r.Where == where && r.Keyword == keyword) return &r;
  return nullptr;
}

// Goes over the kind twice: Interval first, because it accepts positive infinity with a warning,
// then the other kinds once infinities have been refused. Only a Connectivity above 1, a negative
// rate and a negative spread rewrite value; otherwise it keeps what was read.
Verdict CheckReal(const Rule& rule, float& value) {
  const float v = value;
  // NaN has to go first: it compares false with everything, so a test such as v < 0 would let it
  // pass.
  if (std::isnan(v)) return Error(Must(rule));
  const bool finite = std::isfinite(v);
  switch (rule.What) {
    case K::Interval:
      // The ceiling saturates; the window and the interval of the records are then the
      // longest a run can have.
      if (!finite && v > 0) return Warning("not a finite number of ms; 2147483647 ms is used");
      // Rounded up to whole ms, so anything above 0 is at least 1 ms.
      if (!(v > 0)) return Error("a window or interval must be above 0 ms (it is rounded up to whole ms)");
      // No rounding happens here: 0.2 gets an Ok verdict and value stays 0.2.
      return {};
    default:
      break;
  }
  // Past this line v is finite, so the cases below test only sign and range. Kinds without a case,
  // such as Potential and Real, accept it as it is.
  if (!finite) return Error(Must(rule));
  switch (rule.What) {
    case K::TimeConstant:
      if (!(v > 0)) return Error(Must(rule));
      break;
    case K::OffTime:
      if (v < 0) return Error(Must(rule));
      break;
    case K::Capacitance:
      if (!(v > 0)) return Error(Must(rule));
      break;
    case K::Conductance:
      if (v < 0) return Warning("negative, which no membrane or synapse has; it is used as read");
      break;
    case K::Connections:
      if (v < 0) return Warning("a number of connections cannot be negative; it is used as read");
      break;
    case K::Probability:
      // Told apart by its keyword because STDepressionP and STP_pv share the kind but are used as
      // read outside [0, 1]. A Connectivity of 1.5 becomes 1, while -0.2 stays in value and only
      // draws the warning.
      if (rule.Keyword == "Connectivity") {
        // The reader keeps at most 1; below 0 no connection could be drawn anyway.
        if (v > 1) {
          value = 1;
          return Warning("a probability is at most 1; 1 is used");
        }
        if (v < 0) return Warning("a probability is at least 0; it counts as 0 (no connection)");
      } else if (v < 0 || v > 1) {
        return Warning("a probability lies in [0, 1]; it is used as read");
      }
      break;
    case K::Rate:
      if (v < 0) {
        value = 0;
        return Warning("a rate cannot be negative; 0 Hz is used");
      }
      break;
    case K::Spread:
      if (v < 0) {
        value = -v;
        return Warning("a standard deviation cannot be negative; " + Text(-v) + " is used");
      }
      break;
    default:
      break;
  }
  return {};
}

// Only Count and Duration are checked for range; for another kind just NaN is an error. value
// should already hold the 32-bit number, since it is written here only when a duration is clamped.
Verdict CheckInt(const Rule& rule, const std::string& token, int64_t wide, int32_t& value) {
  constexpr int64_t Max = std::numeric_limits<int32_t>::max();
  // A token such as 1e400 reads as an integer from its first digits only; its value as
  // a real number is what the user meant.
  char* end = nullptr;
  // A second reading of the same token. For 3e9, wide is 3 but real is 3000000000, which is over
  // the limit.
  const double real = std::strtod(token.c_str(), &end);
  // False unless strtod consumed the full token. For 12abc the sign and size are then judged from
  // wide, which is 12.
  const bool whole = !token.empty() && end == token.c_str() + token.size();
  if (whole && std::isnan(real)) return Error(Must(rule));
  // Either reading can exceed the range. A double holds Max exactly, so 2147483647 passes and
  // 2147483648 does not.
  const bool huge =
      (whole && (!std::isfinite(real) || std::fabs(real) > static_cast<double>(Max))) || wide > Max || wide < -Max - 1;
  // -0.5 reads as 0, which is not negative (the reader warns about the fraction).
  const bool negative = whole ? real <= -1 : wide < 0;
  switch (rule.What) {
    case K::Count:
      if (negative || huge) return Error(Must(rule));
      break;
    case K::Duration:
      // Tested before huge, since both hold for -1e400: a large negative duration must become 0,
      // not the maximum.
      if (negative) {
        value = 0;
        return Warning("a duration cannot be negative; 0 ms is used");
      }
      if (huge) {
        value = static_cast<int32_t>(Max);
        return Warning("longer than 2147483647 ms; 2147483647 ms is used");
      }
      break;
    default:
      break;
  }
  return {};
}

namespace {

bool Is(const Rule& rule, std::string_view keyword) { return rule.Keyword == keyword; }
// substr stops at the end of the keyword, so a shorter one such as N simply compares unequal.
bool IsStp(const Rule& rule) { return rule.Keyword.substr(0, 4) == "STP_"; }

// Falls back on the number when there is no entry or no word, so a message can be built for any
// code.
std::string ReceptorWord(uint8_t code) {
  const ReceptorKind* k = Receptors::Find(code);
  return k && k->Word ? k->Word : "code " + std::to_string(code);
}

// Where the classical LIF model's factors e^(-dt/tau) and (1 - e^(-dt/tau))*tau reach
// their limit 0 at tau = 0, what the run does then.
const char* LifZeroLimit(const Rule& rule, uint8_t code) {
  if (Is(rule, "Tau"))
    return code == ReceptorCode::NMDA
               ? "the classical LIF NMDA input factor (1 - e^(-dt/0))*0 is 0: the NMDA conductance stays 0"
               : "the classical LIF decay factor e^(-dt/0) is 0: a spike's conductance lasts one step";
  if (Is(rule, "TauXT")) return "the NMDA rise variable decays within one step (factor e^(-dt/0) = 0)";
  if (Is(rule, "STP_tD")) return "the depression D recovers to 1 within one step (factor e^(-dt/0) = 0)";
  if (Is(rule, "STP_tF"))
    return "the facilitation F falls to 0 within one step (its factors e^(-dt/0) and (1 - e^(-dt/0))*0 are 0), "
           "so the population's spikes pass with D*F = 0";
  if (Is(rule, "STP_tCap")) return "Cap falls to 0 within one step (factor e^(-dt/0) = 0)";
  if (Is(rule, "STP_tCar")) return "Car returns to 2e-05 within one step (factor e^(-dt/0) = 0)";
  if (Is(rule, "LTP_tLP")) return "the plasticity trace falls to 0 within one step (factor e^(-dt/0) = 0)";
  // Null makes CheckTimeConstant answer with an error instead of a warning.
  return nullptr;  // Taum: the leak C/Taum has no finite value
}

// Must tell the solvers apart as StableSteps does, or a message would name one method and quote
// the limit of another.
const char* SolverName(int32_t solver) {
  return solver == 0 ? "fourth-order Runge-Kutta (-s accurate)"
         : solver == 2 ? "forward Euler (-s rough)"
                       : "Heun's method (-s moderate)";
}

// The largest step, in units of tau, for which one step of the solver damps ds/dt = -s/tau:
// |1 - x| <= 1 (Euler), |1 - x + x^2/2| <= 1 (Heun), and the RK4 polynomial up to x^4/24.
float StableSteps(int32_t solver) { return solver == 0 ? 2.785f : 2.0f; }

}  // namespace

// The first reason found wins: an STP keyword under LIF_GP4 is explained by the model even when
// -STP is absent too. An empty result means the value counts as read, which is the case for Taum
// in every model. code matters only for Tau and TauXT.
std::string Unread(const Rule& rule, uint8_t code, const Run& run) {
  const bool gp4 = run.Is == Model::Gp4;
  if (rule.What == K::OffTime) return "no model of this program reads it";
  if (IsStp(rule)) {
    if (gp4) return "the LIF_GP4 model has no short-term plasticity";
    return run.STP ? "" : "short-term plasticity is off (no -STP)";
  }
  if (Is(rule, "LTP_tLP")) {
    if (gp4) return "the LIF_GP4 model has no long-term plasticity";
    return run.LTP ? "" : "long-term plasticity is off (no -LTP)";
  }
  if (Is(rule, "TauXT")) {
    if (gp4) return "the LIF_GP4 model has no NMDA rise time";
    return code == ReceptorCode::NMDA ? "" : "only an NMDA receptor has a rise time";
  }
  if (Is(rule, "Tau")) {
    // LIF_GP4 uses Tau for three receptors; in the other models a negative ExtIndex marks a
    // receptor without one.
    const bool read = gp4 ? code == ReceptorCode::AMPA || code == ReceptorCode::GABA || code == ReceptorCode::NMDA
                          : Receptors::ExtIndex(code) >= 0;
    if (!read) return "a " + ReceptorWord(code) + " receptor has no time constant in this model";
  }
  return "";
}

// The same value can be judged differently by model: a Tau of 0 that is read is a warning under
// Gnl and Lif but an error under Gp4.
Verdict CheckTimeConstant(const Rule& rule, uint8_t code, const Run& run, float v) {
  const bool off = rule.What == K::OffTime;
  // Zero is outside for a TimeConstant but a legal setting for an OffTime. Only the unread branch
  // uses this flag; values that are read are judged model by model below.
  const bool outside = std::isnan(v) || !std::isfinite(v) || v < 0 || (v == 0 && !off);
  // A value the run ignores cannot spoil it, so even NaN draws only a warning. Unread gives a
  // reason for every OffTime, so the code after this branch sees no such rule.
  if (const std::string why = Unread(rule, code, run); !why.empty()) {
    if (!outside) return {};
    return Warning(std::string(Must(rule)) + "; it is not read in this run: " + why);
  }
  if (!std::isfinite(v)) return Error(Must(rule));
  std::ostringstream text;
  switch (run.Is) {
    case Model::Gnl: {
      // The general model takes at least two steps (its build raises smaller values).
      const float least = 2.0f * run.Dt;
      // With Dt = 0.1 the floor is 0.2 ms: 0.2 is silent, 0.15 gives a Note because it is a valid
      // constant that gets raised, and 0 or -1 gives a Warning.
      if (!(v < least)) return {};
      text << "the general model raises a time constant below 2 time steps to 2*dt; " << least << " ms is used";
      if (v > 0) return {Level::Note, text.str()};
      return Warning(std::string(Must(rule)) + "; " + text.str());
    }
    case Model::Lif: {
      if (v > 0) return {};  // e^(-dt/tau) damps at any step
      if (v < 0)
        return Error(std::string(Must(rule)) +
                     ": the classical LIF factor e^(-dt/tau) would be above 1, a growth without bound");
      if (const char* limit = LifZeroLimit(rule, code)) return Warning(std::string(Must(rule)) + "; " + limit);
      return Error(std::string(Must(rule)) + ": the classical LIF leak C/Taum has no finite value");
    }
    case Model::Gp4: {
      // Zero and negative values are settled before the stability test, which would otherwise
      // report -1 as merely too small for the step.
      if (v == 0) return Error(std::string(Must(rule)) + " (the LIF_GP4 model divides by it)");
      if (v < 0) return Error(std::string(Must(rule)) + " (LIF_GP4 would integrate its decay as a growth without bound)");
      // With Dt = 0.1 the limit is 0.05 ms for Euler and Heun and about 0.036 ms for Runge-Kutta,
      // so 0.04 warns under Euler and passes under Runge-Kutta.
      const float least = run.Dt / StableSteps(run.Solver);
      if (v >= least) return {};
      text << "LIF_GP4 steps at " << run.Dt << " ms with " << SolverName(run.Solver)
           << ", which is stable only for a time constant of at least " << least
           << " ms: the variable grows without bound and the records turn to inf and NaN";
      if (run.Solver != 0) text << " (-s accurate holds down to " << run.Dt / StableSteps(0) << " ms)";
      return Warning(text.str());
    }
  }
  return {};
}

}  // namespace ValueRules
