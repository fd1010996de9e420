#include "driver/Driver.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "core/Interrupt.h"
#include "daemon/NetSimLEGWorm.h"
#include "driver/CommandLine.h"
#include "driver/SimFactory.h"
#include "input/Parser.h"
#include "input/Suggest.h"

namespace {

constexpr int ExitBadInput = 1;

bool CheckSettings(const CommandLine& cl) {
  if (!std::isfinite(cl.Dt) || !(cl.Dt > 0.0f) || cl.Dt > 1.0f) {
    std::cerr << "kelvra: -dt " << cl.DtText << ": the time step must be a finite number in (0, 1] ms\n";
    return false;
  }
  if (cl.Threads < 1) {
    std::cerr << "kelvra: -t " << cl.ThreadsText << ": the number of threads must be at least 1\n";
    return false;
  }
  return true;
}

// Every input file must have been read; the passes have already said which one failed.
bool CheckInputFiles(const Parser& input) { return input.UnreadFiles.empty(); }

// Values that would divide by zero or never fall due in the records that use them.
bool CheckOutputs(const NetSim& sim) {
  bool ok = true;
  for (const OutCtr& o : sim.Outputs) {
    const bool rate = o.TypeCode == OutType::FiringRate;
    if (rate && o.RateWindow < 1) {
      std::cerr << "kelvra: output file '" << o.FileName << "': FiringRateWindow " << o.RateWindow
                << " is below 1 ms\n";
      ok = false;
    }
    if ((rate || o.TypeCode == OutType::SynapticWeight) && o.PrintStep < 1) {
      std::cerr << "kelvra: output file '" << o.FileName << "': PrintStep " << o.PrintStep << " is below 1 ms\n";
      ok = false;
    }
  }
  return ok;
}

// Two writers of one file would interleave their records, and an output over an input
// file or a report would destroy it.
bool CheckOutputNames(const NetSim& sim, const CommandLine& cl) {
  namespace fs = std::filesystem;
  auto same = [](const std::string& a, const std::string& b) {
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
  };
  bool ok = true;
  const std::string inputs[] = {cl.ConfFile, cl.ProFile};
  const std::string reports[] = {"ConfsInfo.log", "network.log"};
  for (size_t i = 0; i < sim.Outputs.size(); ++i) {
    const std::string& name = sim.Outputs[i].FileName;
    for (size_t j = 0; j < i; ++j)
      if (same(name, sim.Outputs[j].FileName)) {
        std::cerr << "kelvra: output file '" << name << "' is named by two outputs (" << sim.Outputs[j].TypeName
                  << " and " << sim.Outputs[i].TypeName << ")\n";
        ok = false;
      }
    for (const std::string& input : inputs)
      if (same(name, input)) {
        std::cerr << "kelvra: output file '" << name << "' is an input file of this run\n";
        ok = false;
      }
    for (const std::string& report : reports)
      if (same(name, report)) {
        std::cerr << "kelvra: output file '" << name << "' would overwrite the report " << report << "\n";
        ok = false;
      }
  }
  return ok;
}

// Finds out before the build whether every output of the first repeat can be written,
// without changing a file that exists.
bool CheckOutputsWritable(const NetSim& sim) {
  namespace fs = std::filesystem;
  bool ok = true;
  for (const OutCtr& o : sim.Outputs) {
    std::error_code ec;
    const bool existed = fs::exists(o.FileName, ec);
    std::ofstream probe(o.FileName, std::ios::out | std::ios::app);
    if (!probe.is_open()) {
      std::cerr << "kelvra: cannot write output file '" << o.FileName << "'\n";
      ok = false;
      continue;
    }
    probe.close();
    if (!existed) fs::remove(o.FileName, ec);
  }
  return ok;
}

int Simulate(const CommandLine& cl) {
  std::unique_ptr<NetSim> sim(GetNewSim(cl.Model, cl.Dt));
  if (cl.UserSeedOn)
    sim->ModelFlags |= ModelFlag::UserSeed;
  else
    sim->ModelFlags &= ~ModelFlag::UserSeed;
  if (cl.STP) sim->ModelFlags |= ModelFlag::STP;
  if (cl.LTP) sim->ModelFlags |= ModelFlag::LTP;
  sim->Literal = cl.Literal;
  sim->Repeats = cl.Repeats;
  sim->Reporter.NetworkLogSummary = cl.LogSummary;
  sim->UserSeed = cl.UserSeedOn ? cl.UserSeed : 0;

  Parser input;
  // The external input is drawn once per step of the model.
  input.ExtStepMs = sim->Dt;
  input.ProbeInputs(cl.ConfFile, cl.ProFile);
  input.CSta(cl.ConfFile, cl.Dt);
  input.parse(cl.ConfFile, cl.Dt);
  input.MemPotOn = cl.MemPotOn;
  input.SpikeOn = cl.SpikeOn;
  input.RateOn = cl.RateOn;
  input.MemPotFile = cl.MemPotFile;
  input.SpikeFile = cl.SpikeFile;
  input.RateFile = cl.RateFile;
  input.Comm(sim->Outputs);
  input.DefMacro(cl.ProFile);
  input.parse(cl.ProFile, sim->Events, sim->Outputs);

  // A value no run can mean anything with has been named where it stands.
  if (!CheckInputFiles(input) || !input.Errors.empty() || !CheckOutputs(*sim) || !CheckOutputNames(*sim, cl) ||
      !CheckOutputsWritable(*sim))
    return ExitBadInput;

  input.ConfsInfo("ConfsInfo.log");
  sim->Config = input.TakeConfig();
  if (cl.CheckOnly) return 0;

  if (sim->Events.empty())
    std::cerr << "kelvra: the protocol '" << cl.ProFile << "' has no event for the populations of '" << cl.ConfFile
              << "', so the run is zero steps long\n";
  // Workers beyond the processors only wait for each other at every phase.
  if (const unsigned cores = std::thread::hardware_concurrency(); cores > 0 && static_cast<unsigned>(cl.Threads) > cores)
    std::cerr << "kelvra: -t " << cl.Threads << " is more than the " << cores
              << " processors of this machine; the run will be slower than with -t " << cores << "\n";

  sim->SetPp(cl.Threads, cl.Solver);
  sim->RunInit(cl.Threads, cl.Solver);
  // From here on a signal stops the run after a whole step; before, it ends the process.
  Interrupt::Install();
  for (sim->Repeat = 1; sim->Repeat <= sim->Repeats && !Interrupt::Requested(); ++sim->Repeat) sim->Run();

  for (const std::string& file : sim->FailedOutputs)
    std::cerr << "kelvra: output file '" << file << "' could not be written completely\n";

  if (const int signal = Interrupt::Signal()) {
    std::cout << std::endl;  // ends the progress line
    std::cerr << "kelvra: stopped by " << Interrupt::SignalName(signal)
              << "; the output files hold every record up to the last finished step\n";
    return 128 + signal;
  }
  return sim->FailedOutputs.empty() ? 0 : ExitBadInput;
}

}  // namespace

int RunKelvra(int argc, const char* const* argv) {
  CommandLine cl;
  // A mistyped option must not look like success to a script.
  if (!cl.Read(argc, argv)) {
    std::cerr << "kelvra: '" << cl.BadWord << "' is not an option" << Suggest::DidYouMean(cl.BadWord, OptionWords)
              << "\n"
              << UsageText;
    return ExitBadInput;
  }
  if (cl.HelpOn) {
    std::cout << UsageText;
    return 0;
  }
  for (const std::string& warning : cl.Warnings) std::cerr << warning << "\n";
  try {
    if (cl.DaemonOn) {
      // The resolver would quietly take a number beyond 65535 modulo 65536.
      if (cl.DaemonPort < 1 || cl.DaemonPort > 65535) {
        std::cerr << "kelvra: -daemon " << cl.DaemonPort << ": the port must be a number from 1 to 65535\n";
        return ExitBadInput;
      }
      NetSimLEGWorm daemon;
      daemon.Literal = cl.Literal;
      daemon.DaemonMode(cl.DaemonPort);
    }
    if (!CheckSettings(cl)) return ExitBadInput;
    return Simulate(cl);
  } catch (const std::bad_alloc&) {
    std::cerr << "kelvra: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "kelvra: " << e.what() << "\n";
  }
  return ExitBadInput;
}
