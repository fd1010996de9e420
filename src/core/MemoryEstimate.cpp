#include "core/MemoryEstimate.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/Receptor.h"

namespace {

// Measured peak bytes of each model (see tools/memory-check.sh), with a few percent to
// spare: per neuron; per synapse of a source with two or more targets in a projection
// (rows of targets); per synapse of a source with one target (a record each); per
// source and projection of the first kind (the row's own record).
struct Costs {
  double Neuron, RowSynapse, SingleSynapse, Row;
  // Rows of the fast kinds, where a model keeps them more compactly (else RowSynapse).
  double FastRowSynapse = -1;
  // The part of Neuron that a process spread over several keeps of its own neurons only.
  double OwnNeuron = 0;
};

Costs CostsOf(const MemoryInputs& in) {
  switch (in.Model) {
    case MemoryModel::Lif:
      // The event-driven step keeps the fast kinds' rows by source only (4 bytes a
      // target); NMDA and gap rows are also ordered by target. Spread over processes,
      // about 270 bytes of a neuron's are kept by its own process only.
      return {in.Literal ? 370.0 : 520.0, 8.0, 31.0, 48.0, in.Literal ? 8.0 : 4.4, 270.0};
    case MemoryModel::Gnl: {
      // Every neuron has a column of accumulators in each delivery slot (at least 8).
      const double slots = std::max(8, in.Threads);
      return {720.0 + 24.0 * slots, in.LTP ? 8.2 : 4.1, 33.0, 48.0};
    }
    case MemoryModel::Gp4:
    default:
      // Connections are between whole populations: nothing per synapse.
      return {96.0, 0.0, 0.0, 0.0};
  }
}

}  // namespace

MemoryEstimate EstimateMemory(const MemoryInputs& in, const NetConfig& config, const std::vector<OutCtr>& outputs,
                              const std::vector<TmEvt>& events) {
  const Costs cost = CostsOf(in);
  MemoryEstimate m;
  m.Known = true;
  m.Processes = std::max(in.Processes, 1);
  const double processes = std::max(in.Processes, 1);
  const size_t pops = config.ConfSta.size();
  auto size = [&](size_t p) { return config.ConfSta[p].N > 0 ? static_cast<double>(config.ConfSta[p].N) : 0.0; };
  for (size_t p = 0; p < pops; ++p) {
    const double sources = size(p);
    m.Neurons += sources * (cost.Neuron - cost.OwnNeuron + cost.OwnNeuron / processes);
    if (p >= config.NeuPars.size()) continue;
    // Targets per source as the models draw them: the connectivity times the target
    // population, rounded up, without the source itself when self-connections are off.
    for (const TarConf& t : config.NeuPars[p].Tars) {
      if (t.Target < 0 || static_cast<size_t>(t.Target) >= pops) continue;
      const double targets = size(static_cast<size_t>(t.Target));
      double c = std::ceil(targets * static_cast<double>(t.Connectivity));
      c = c > 0 ? std::min(c, targets) : 0.0;
      if (static_cast<size_t>(t.Target) == p && !config.ConfSta[p].SelfConnection && c == targets && c > 0) c -= 1;
      const double row =
          cost.FastRowSynapse >= 0 && Receptors::FastIndex(t.Receptor) >= 0 ? cost.FastRowSynapse : cost.RowSynapse;
      if (c == 1)
        m.Synapses += sources * cost.SingleSynapse / processes;
      else if (c >= 2)
        m.Synapses += sources * (c * row / processes + cost.Row);
    }
  }
  // A firing-rate window longer than the run has no use beyond the run.
  double runMs = -1;
  if (!events.empty() && !events.back().NoLimit && std::isfinite(events.back().Time))
    runMs = std::max(0.0, 1000.0 * static_cast<double>(events.back().Time));
  for (const OutCtr& o : outputs) {
    double listed = 0;
    for (uint32_t p : o.Populations)
      if (p < pops) listed += size(p);
    if (o.TypeCode == OutType::FiringRate) {
      double window = std::max(0.0, static_cast<double>(o.RateWindow));
      if (runMs >= 0) window = std::min(window, std::round(runMs) + 1);
      m.Outputs += (window + 2) * static_cast<double>(o.Populations.size()) * 4.0;
    } else if (o.TypeCode != OutType::Spike) {
      // One record's text before it is written: about 16 characters per listed neuron
      // (a spike record holds only the step's spikes).
      m.Outputs += listed * 16.0;
    }
  }
  return m;
}

namespace {

// The first number of a file, or 0 ("max" and missing files give 0).
double ReadNumber(const std::string& file) {
  std::ifstream in(file);
  double v = 0;
  if (!(in >> v)) return 0;
  return v;
}

// The memory limit of this process's control group (version 2 or 1), or 0.
double CgroupLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  double limit = 0;
  auto take = [&](double v) {
    // Version 1 says "no limit" with a number near 2^63.
    if (v > 0 && v < 1e18 && (limit == 0 || v < limit)) limit = v;
  };
  while (std::getline(groups, line)) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
    if (controllers.empty()) {
      take(ReadNumber("/sys/fs/cgroup" + path + "/memory.max"));
    } else {
      std::istringstream list(controllers);
      std::string c;
      while (std::getline(list, c, ','))
        if (c == "memory") take(ReadNumber("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
    }
  }
  return limit;
}

}  // namespace

double MachineMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  double bytes = pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0;
  const double limit = CgroupLimit();
  if (limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
  return bytes;
}

std::string MemoryText(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t u = 0;
  while (bytes >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1024;
    ++u;
  }
  char text[64];
  if (u == 0)
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  else
    std::snprintf(text, sizeof text, "%.3g %s", bytes, units[u]);
  return text;
}

std::string MemoryDescription(const MemoryEstimate& m) {
  struct Part {
    const char* Name;
    double Bytes;
  } parts[] = {{"synapse records", m.Synapses}, {"neurons", m.Neurons}, {"output buffers", m.Outputs}};
  std::stable_sort(std::begin(parts), std::end(parts), [](const Part& a, const Part& b) { return a.Bytes > b.Bytes; });
  std::string text = "about " + MemoryText(m.Total()) + ": ";
  for (size_t i = 0; i < 3; ++i)
    text += std::string(i ? ", " : "") + parts[i].Name + " " + MemoryText(parts[i].Bytes) +
            (i == 0 ? " (the largest part)" : "");
  return text;
}

std::string MemoryLine(const MemoryEstimate& m) {
  if (!m.Known) return std::string();
  std::string line = "memory estimate: " + MemoryDescription(m);
  if (m.Processes > 1) line += " in each of its " + std::to_string(m.Processes) + " processes";
  return line + "\n";
}
