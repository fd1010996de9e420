#include "driver/Driver.h"

#include <sched.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "core/Distributed.h"
#include "core/Information.h"
#include "core/Interrupt.h"
#include "core/MemoryEstimate.h"
#include "daemon/NetSimLEGWorm.h"
#include "driver/CommandLine.h"
#include "driver/OutputTargets.h"
#include "driver/SimFactory.h"
#include "input/Parser.h"
#include "input/Suggest.h"

namespace {

constexpr int ExitBadInput = 1;

bool CheckSettings(const CommandLine& cl) {
  if (!std::isfinite(cl.Dt) || !(cl.Dt > 0.0f) || cl.Dt > 1.0f) {
    std::cerr << "kelvra: -dt " << cl.DtText << ": the time step must be a finite number in (0, 1] ms\n"
              << UsageLine("-dt");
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
// file or a report would destroy it; a pipe would stall the run.
bool CheckFiles(const NetSim& sim, const CommandLine& cl) {
  RunFiles files;
  files.Outputs = &sim.Outputs;
  files.Repeats = cl.Repeats;
  files.ConfFile = cl.ConfFile;
  files.ProFile = cl.ProFile;
  return CheckRunFiles(files, std::cerr);
}

// Processors this process may run on (its affinity mask), or 0 when unknown.
unsigned Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Workers that can help: no more than the processors, nor than the units the model
// shares out (LIF_GP4 whole populations, the other models neurons). More would only wait
// for each other at every barrier; the results do not depend on the count.
int UsefulThreads(const CommandLine& cl, const NetConfig& config) {
  const bool byPopulation = cl.Model != ModelCode::LIF && cl.Model != ModelCode::HH && cl.Model != ModelCode::GNL;
  uint64_t units = 0;
  if (byPopulation) {
    units = config.ConfSta.size();
  } else {
    for (const NetConfSta& pop : config.ConfSta) units += pop.N > 0 ? static_cast<uint64_t>(pop.N) : 0u;
  }
  const unsigned cores = Processors();
  const uint64_t wanted = static_cast<uint64_t>(cl.Threads);
  uint64_t cap = wanted;
  if (cores > 0 && cap > cores) cap = cores;
  if (cap > units) cap = units > 0 ? units : 1;
  if (cap == wanted) return cl.Threads;
  // A count within the processors is a sensible request: the surplus over what the
  // network can share is dropped without a word.
  if (cores == 0 || wanted <= cores) return static_cast<int>(cap);
  std::cerr << "kelvra: -t " << cl.ThreadsText << ": the run uses " << cap << (cap == 1 ? " thread" : " threads")
            << ", ";
  const unsigned machine = std::thread::hardware_concurrency();
  if (cores > 0 && cap == cores && cap <= units) {
    if (machine > cores)
      std::cerr << "one per processor this process may run on (" << cores << " of this machine's " << machine
                << ": its processor affinity, as taskset or mpirun's binding set it)";
    else
      std::cerr << "one per processor of this machine";
  } else if (byPopulation)
    std::cerr << (cap == 1 ? "as" : "one per population:") << " the LIF_GP4 model shares its work by populations";
  else
    std::cerr << "one per neuron of the network";
  std::cerr << "; more would only wait for each other\n";
  return static_cast<int>(cap);
}

// The estimate of the network being built, for the out-of-memory message.
MemoryEstimate Needed;

// Estimates the network's memory before the build; refuses a network that cannot fit.
bool CheckMemory(NetSim& sim, const CommandLine& cl, int threads) {
  MemoryInputs in;
  in.Model = cl.Model == ModelCode::LIF                              ? MemoryModel::Lif
             : cl.Model == ModelCode::HH || cl.Model == ModelCode::GNL ? MemoryModel::Gnl
                                                                       : MemoryModel::Gp4;
  in.Literal = cl.Literal;
  in.LTP = cl.LTP;
  in.Threads = threads;
  in.Processes = Distributed::Size();
  sim.Memory = EstimateMemory(in, sim.Config, sim.Outputs, sim.Events);
  Needed = sim.Memory;
  // Neurons beyond 32-bit numbers are refused by the build at once, in its own words.
  uint64_t neurons = 0;
  for (const NetConfSta& pop : sim.Config.ConfSta) neurons += pop.N > 0 ? static_cast<uint64_t>(pop.N) : 0u;
  if (neurons > UINT32_MAX) return true;
  // The processes of the run on one machine share its memory.
  const double machine = MachineMemory();
  const int local = Distributed::LocalSize();
  const bool fits = machine <= 0 || sim.Memory.Total() * local <= machine;
  if (!Distributed::Many()) {
    if (!fits)
      std::cerr << "kelvra: the network of '" << cl.ConfFile << "' needs " << MemoryDescription(sim.Memory)
                << "; more than the " << MemoryText(machine) << " of memory of this machine\n";
    return fits;
  }
  // Every process learns every machine's verdict; the writer names the first that refuses.
  const uint64_t mine[3] = {fits ? 0u : 1u, static_cast<uint64_t>(machine), static_cast<uint64_t>(local)};
  std::vector<uint64_t> all;
  Distributed::AllGatherFixed(mine, 3, all);
  for (size_t r = 0; r < all.size(); r += 3) {
    if (all[r] == 0) continue;
    if (Distributed::Writer())
      std::cerr << "kelvra: the network of '" << cl.ConfFile << "' needs " << MemoryDescription(sim.Memory)
                << " in each of its " << Distributed::Size() << " processes; the " << all[r + 2]
                << (all[r + 2] == 1 ? " process" : " processes") << " on one machine need more than its "
                << MemoryText(static_cast<double>(all[r + 1])) << " of memory\n";
    return false;
  }
  return true;
}

// Thrown on the processes of a run whose other process failed a stage; that one has said why.
struct OtherProcessFailed : std::exception {
  const char* what() const noexcept override { return "another process of the run failed"; }
};

// Runs a stage of the start that may fail on one process alone (the build runs out of
// memory, a signal comes in); then every process learns whether any failed, so that none
// waits for the others in a later exchange.
template <class Fn>
void Stage(Fn&& fn) {
  if (!Distributed::Many()) {
    fn();
    return;
  }
  std::exception_ptr error;
  try {
    fn();
  } catch (...) {
    error = std::current_exception();
  }
  if (Distributed::Any(error != nullptr)) {
    if (error) std::rethrow_exception(error);
    throw OtherProcessFailed();
  }
}

// What runs over several processes: the classical LIF model's default step, without gap
// junctions; the rest needs one process.
bool CheckProcesses(const CommandLine& cl, const NetConfig* config) {
  if (!Distributed::Many()) return true;
  const char* refusal = nullptr;
  if (cl.DaemonOn)
    refusal = "the daemon";
  else if (cl.Model != ModelCode::LIF)
    refusal = "this model (only -nmodel LIF runs over several processes)";
  else if (cl.Literal)
    refusal = "-literal";
  if (!refusal && config)
    for (const NeuPar_stp& pop : config->NeuPars)
      for (const TarConf& t : pop.Tars)
        if (t.Receptor == ReceptorCode::GAP) refusal = "a network with gap junctions";
  if (!refusal) return true;
  if (Distributed::Writer())
    std::cerr << "kelvra: " << refusal << " runs in one process only, and this run has " << Distributed::Size()
              << " processes (mpirun -np " << Distributed::Size() << "); start it with -np 1 or without mpirun\n";
  return false;
}

// The message of a stop request that came before the first step.
int StoppedBeforeRun() {
  const int signal = Interrupt::Signal();
  std::cout << std::endl;  // ends a progress line
  std::cerr << "kelvra: stopped by " << Interrupt::SignalName(signal)
            << " before the first step; no output file was written, and the reports written are whole\n";
  return 128 + signal;
}

int Simulate(const CommandLine& cl) {
  // From here on a signal asks for a stop: the inputs and the build end at the next check,
  // a run after a whole step. Until the build, a wait for a named pipe's writer ends too.
  Interrupt::Install(false);
  if (!CheckProcesses(cl, nullptr)) return ExitBadInput;
  std::unique_ptr<NetSim> sim(GetNewSim(cl.Model, cl.Dt, cl.Literal));
  // Of the processes of one run, the first writes every file and line of the run.
  sim->Writes = Distributed::Writer();
  if (!sim->Writes) sim->Reporter.Quiet = true;
  if (cl.UserSeedOn)
    sim->ModelFlags |= ModelFlag::UserSeed;
  else
    sim->ModelFlags &= ~ModelFlag::UserSeed;
  if (cl.STP) sim->ModelFlags |= ModelFlag::STP;
  if (cl.LTP) sim->ModelFlags |= ModelFlag::LTP;
  sim->Repeats = cl.Repeats;
  sim->Reporter.NetworkLogSummary = cl.LogSummary;
  sim->UserSeed = cl.UserSeedOn ? cl.UserSeed : 0;

  Parser input;
  // The other processes read the same files: their messages would only repeat the first's.
  std::ofstream quiet;
  std::streambuf* const shownErrors = std::cerr.rdbuf();
  std::streambuf* const shownLines = std::cout.rdbuf();
  if (!sim->Writes) {
    std::cerr.rdbuf(quiet.rdbuf());
    std::cout.rdbuf(quiet.rdbuf());
  }
  struct Restore {
    std::streambuf *Err, *Out;
    ~Restore() {
      std::cerr.rdbuf(Err);
      std::cout.rdbuf(Out);
    }
  } restore{shownErrors, shownLines};
  // The external input is drawn once per step of the model.
  input.Reading = ReadingOf(*sim, cl.Model, cl.Solver);
  // Each input file is read once, here; the passes parse its text from memory.
  input.ProbeInputs(cl.ConfFile, cl.ProFile);
  input.CSta(cl.ConfFile, cl.Dt);
  Interrupt::ThrowIfRequested();
  input.parse(cl.ConfFile, cl.Dt);
  Interrupt::ThrowIfRequested();
  input.MemPotOn = cl.MemPotOn;
  input.SpikeOn = cl.SpikeOn;
  input.RateOn = cl.RateOn;
  input.MemPotFile = cl.MemPotFile;
  input.SpikeFile = cl.SpikeFile;
  input.RateFile = cl.RateFile;
  input.Comm(sim->Outputs);
  input.DefMacro(cl.ProFile);
  Interrupt::ThrowIfRequested();
  input.parse(cl.ProFile, sim->Events, sim->Outputs);
  input.DropInputTexts();
  Interrupt::ThrowIfRequested();
  Interrupt::Install(true);

  // A value no run can mean anything with has been named where it stands. Only the
  // writer checks the files it will write: the others write none, and their trial
  // creations would race with its own (a file made and removed by one process, its inode
  // at once reused for the next, looks to another like two names of one file). Every
  // process takes the one verdict, so that none is left waiting in the first exchange.
  bool inputsOk = CheckInputFiles(input) && input.Errors.empty() && CheckOutputs(*sim);
  if (inputsOk && sim->Writes) inputsOk = CheckFiles(*sim, cl);
  if (Distributed::Any(!inputsOk)) return ExitBadInput;

  // What the files (and the option values) say that cannot be read as written, or a value
  // outside its meaning; notes on how the model behaves are not counted. A script relies
  // on the status: -strict and -check end with 1 when there is any.
  const size_t mistakes = input.Mistakes() + cl.Warnings.size();
  auto sayMistakes = [&](const char* option, const char* then) {
    std::cerr << "kelvra: " << option << ": " << mistakes << (mistakes == 1 ? " mistake" : " mistakes")
              << " in the input (the warnings above)" << then << "\n";
  };
  if (cl.Strict && mistakes > 0 && !cl.CheckOnly) {
    sayMistakes("-strict", "; nothing is built");
    return ExitBadInput;
  }

  if (sim->Writes) input.ConfsInfo("ConfsInfo.log");
  Interrupt::ThrowIfRequested();
  sim->Config = input.TakeConfig();
  if (!CheckProcesses(cl, &sim->Config)) return ExitBadInput;
  // From here a process's own failures are its own to say.
  std::cerr.rdbuf(shownErrors);
  if (cl.CheckOnly) {
    // The dry run says what the network would take and refuses one that cannot fit.
    const bool fits = CheckMemory(*sim, cl, UsefulThreads(cl, sim->Config));
    if (fits) std::cout << MemoryLine(sim->Memory);
    if (mistakes > 0) sayMistakes("-check", "");
    return fits && UnwrittenReports().empty() && mistakes == 0 ? 0 : ExitBadInput;
  }

  // A repeat count below 1 runs nothing; the reports are still written, as asked.
  if (cl.Repeats < 1)
    std::cerr << "kelvra: -rp " << cl.Repeats << ": no repeat is run, so no output file is written\n";
  if (sim->Events.empty())
    std::cerr << "kelvra: the protocol '" << cl.ProFile << "' has no event for the populations of '" << cl.ConfFile
              << "', so the run is zero steps long\n";
  const int threads = UsefulThreads(cl, sim->Config);
  if (!CheckMemory(*sim, cl, threads)) return ExitBadInput;

  Stage([&] {
    sim->SetPp(threads, cl.Solver);
    Interrupt::ThrowIfRequested();
  });
  Stage([&] {
    sim->RunInit(threads, cl.Solver);
    Interrupt::ThrowIfRequested();
  });
  // Between repeats the processes agree on a stop; within one, the step's exchange does.
  for (sim->Repeat = 1; sim->Repeat <= sim->Repeats && !Distributed::Any(Interrupt::Requested()); ++sim->Repeat) {
    if (!Distributed::Many()) {
      sim->Run();
      continue;
    }
    // A failure inside a step leaves the others in an exchange: it ends them all.
    try {
      sim->Run();
    } catch (const std::exception& e) {
      std::cerr << "kelvra: " << e.what() << "\n" << std::flush;
      Distributed::Abort(ExitBadInput);
    }
  }

  for (const std::string& file : sim->FailedOutputs)
    std::cerr << "kelvra: output file '" << file << "' could not be written completely\n";

  if (Distributed::Many() && sim->Writes) {
    const Distributed::ExchangeClock& c = Distributed::Clock();
    std::cout << "exchange " << (c.Calls ? 1e6 * c.Seconds / static_cast<double>(c.Calls) : 0.0)
              << " us per step on the writer\n";
  }
  // One status for all processes: the writer's files, every process's signal.
  const int signal = Distributed::Max(Interrupt::Signal());
  const bool failed = Distributed::Any(!sim->FailedOutputs.empty() || !UnwrittenReports().empty());
  if (signal && sim->Writes) {
    std::cout << std::endl;  // ends the progress line
    std::cerr << "kelvra: stopped by " << Interrupt::SignalName(signal)
              << "; the output files hold every record up to the last finished step\n";
  }
  if (signal) return 128 + signal;
  return failed ? ExitBadInput : 0;
}

}  // namespace

int RunKelvra(int argc, const char* const* argv) {
  CommandLine cl;
  // A mistyped option must not look like success to a script.
  if (!cl.Read(argc, argv)) {
    if (!cl.BadValue.empty()) {
      std::cerr << cl.BadValue << "\n" << UsageLine(cl.BadOption);
      return ExitBadInput;
    }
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
      if (!CheckProcesses(cl, nullptr)) return ExitBadInput;
      NetSimLEGWorm daemon;
      daemon.Literal = cl.Literal;
      daemon.Bind = cl.DaemonBind;
      daemon.IdleSeconds = cl.DaemonIdle;
      return daemon.DaemonMode(cl.DaemonPort);
    }
    if (!CheckSettings(cl)) return ExitBadInput;
    return Simulate(cl);
  } catch (const OtherProcessFailed&) {
    return ExitBadInput;
  } catch (const Interrupt::Stopped&) {
    return StoppedBeforeRun();
  } catch (const std::bad_alloc&) {
    std::cerr << "kelvra: out of memory";
    if (Needed.Known) std::cerr << "; the network needs " << MemoryDescription(Needed);
    std::cerr << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kelvra: " << e.what() << "\n";
  }
  return ExitBadInput;
}
