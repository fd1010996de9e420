#include "input/ValueRules.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace ValueRules {

namespace {

using B = Block;
using K = Kind;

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

Verdict Warning(std::string why) { return {Level::Warning, std::move(why)}; }
Verdict Error(std::string why) { return {Level::Error, std::move(why)}; }

}  // namespace

const Rule* Find(Block where, std::string_view keyword) {
  for (const Rule& r : Rules)
    if (r.Where == where && r.Keyword == keyword) return &r;
  return nullptr;
}

Verdict CheckReal(const Rule& rule, float& value) {
  const float v = value;
  if (std::isnan(v)) return Error(Must(rule));
  const bool finite = std::isfinite(v);
  switch (rule.What) {
    case K::Interval:
      // The ceiling saturates; the window and the interval of the records are then the
      // longest a run can have.
      if (!finite && v > 0) return Warning("not a finite number of ms; 2147483647 ms is used");
      // Rounded up to whole ms, so anything above 0 is at least 1 ms.
      if (!(v > 0)) return Error("a window or interval must be above 0 ms (it is rounded up to whole ms)");
      return {};
    default:
      break;
  }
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

Verdict CheckInt(const Rule& rule, const std::string& token, int64_t wide, int32_t& value) {
  constexpr int64_t Max = std::numeric_limits<int32_t>::max();
  // A token such as 1e400 reads as an integer from its first digits only; its value as
  // a real number is what the user meant.
  char* end = nullptr;
  const double real = std::strtod(token.c_str(), &end);
  const bool whole = !token.empty() && end == token.c_str() + token.size();
  if (whole && std::isnan(real)) return Error(Must(rule));
  const bool huge =
      (whole && (!std::isfinite(real) || std::fabs(real) > static_cast<double>(Max))) || wide > Max || wide < -Max - 1;
  // -0.5 reads as 0, which is not negative (the reader warns about the fraction).
  const bool negative = whole ? real <= -1 : wide < 0;
  switch (rule.What) {
    case K::Count:
      if (negative || huge) return Error(Must(rule));
      break;
    case K::Duration:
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

}  // namespace ValueRules
