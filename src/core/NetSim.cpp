#include "core/NetSim.h"

#include <algorithm>

void NetSim::SetOut() {
  OutStreams.clear();
  OutStreams.resize(Outputs.size());
  for (OutCtr& o : Outputs) {
    if (o.TypeCode != OutType::FiringRate) continue;
    // A window below -2 would give a negative size; such controls are refused before
    // the build, so an empty buffer is only a guard here.
    const int64_t size = (static_cast<int64_t>(o.RateWindow) + 2) * static_cast<int64_t>(o.Populations.size());
    o.RateBuf.insert(o.RateBuf.begin(), static_cast<size_t>(std::max<int64_t>(size, 0)), 0u);
  }
}

std::string NetSim::RepeatFileName(const std::string& base, int32_t repeat) {
  return repeat <= 1 ? base : base + "_" + std::to_string(repeat);
}

void NetSim::SetNumberFormat(std::ostream& out) {
  out.precision(7);
  out.unsetf(std::ios::floatfield);
  out.unsetf(std::ios::showpoint);
}

void NetSim::FileOpen() {
  const int32_t repeat = Repeat;
  for (size_t i = 0; i < OutStreams.size(); ++i)
    OutStreams[i].open(RepeatFileName(Outputs[i].FileName, repeat), std::ios::out | std::ios::trunc);
  for (std::ofstream& s : OutStreams) SetNumberFormat(s);
}

void NetSim::FileClose() {
  for (size_t i = 0; i < OutStreams.size(); ++i) {
    std::ofstream& s = OutStreams[i];
    // A stream that never opened, or whose writes or final flush failed, ends failed.
    s.close();
    if (s.fail()) FailedOutputs.push_back(RepeatFileName(Outputs[i].FileName, Repeat));
    s.clear();
  }
}
