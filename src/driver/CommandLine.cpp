#include "driver/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "input/NumberText.h"

const char* const UsageText =
    "version 0.7.21\n"
    "Kelvra: a simulator of spiking neural networks and networks of neural populations.\n"
    "\n"
    "kelvra -option parameter\n"
    "\n"
    "examples:\n"
    "-pro my_network.pro   # read protocal file: default=network.pro\n"
    "-conf my_network.conf # read configuration file: default=network.conf\n"
    "-om my_membrane.dat   # output membrane potential file\n"
    "-os my_spike.dat      # output spikes file\n"
    "-or my_rate.dat       # output firing rate: default rate window=50ms, print out=100ms\n"
    "-rp 1                 # set repeat times: default=1\n"
    "-t 4                  # set multithreading: default=1\n"
    "-s accurate           # resolution of solver: accurate, moderate, rough(default)\n"
    "-daemon port          # Kelvra as daemon: port number\n"
    "-dt 0.1               # time step(default=0.1ms)\n"
    "-udfsed 1             # user define random seed:0~2^32-1\n"
    "-STP                  # use short term plsticity synapse\n"
    "-LTP                  # use long term plsticity synapse\n"
    "-literal              # LIF: sum every synapse each step, one random generator\n"
    "-nmodel LIF           # neuron model:\n"
    "                      # LIF: classical leaky integrate and fire model\n"
    "                      # LIF_GP4(default): leaky integrate and fire with group and reduced NMDA model\n"
    "                      # HH: Hodgkin-Huxley model\n";

namespace {

int32_t SolverCode(const std::string& word) {
  if (word == "accurate") return 0;
  if (word == "moderate") return 1;
  return 2;
}

int32_t ModelWord(const std::string& word) {
  if (word == "LIF") return ModelCode::LIF;
  if (word == "LIF_GP") return ModelCode::LIF_GP;
  if (word == "HH") return ModelCode::HH;
  if (word == "GNL") return ModelCode::GNL;
  if (word == "GNL3") return ModelCode::GNL3;
  return ModelCode::LIF_GP;
}

}  // namespace

bool CommandLine::Read(int argc, const char* const* argv) {
  for (int i = 1; i < argc;) {
    const std::string option = argv[i];
    if (option == "-STP" || option == "-LTP" || option == "-literal") {
      (option == "-STP" ? STP : option == "-LTP" ? LTP : Literal) = true;
      ++i;
      continue;
    }
    static const char* const withValue[] = {"-pro", "-conf", "-om", "-os", "-or", "-rp", "-t",
                                            "-s", "-nmodel", "-daemon", "-dt", "-udfsed"};
    bool known = false;
    for (const char* w : withValue) known = known || option == w;
    if (!known) return false;
    // An option with its value missing ends the command line without effect.
    if (i + 1 >= argc) return true;
    const std::string value = argv[i + 1];
    if (option == "-pro") {
      ProFile = value;
    } else if (option == "-conf") {
      ConfFile = value;
    } else if (option == "-om") {
      MemPotFile = value;
      MemPotOn = true;
    } else if (option == "-os") {
      SpikeFile = value;
      SpikeOn = true;
    } else if (option == "-or") {
      RateFile = value;
      RateOn = true;
    } else if (option == "-rp") {
      Repeats = NumberText::Int(value);
    } else if (option == "-t") {
      Threads = NumberText::Int(value);
      ThreadsText = value;
    } else if (option == "-s") {
      Solver = SolverCode(value);
    } else if (option == "-nmodel") {
      Model = ModelWord(value);
    } else if (option == "-daemon") {
      DaemonPort = NumberText::Int(value);
      DaemonOn = true;
    } else if (option == "-dt") {
      Dt = static_cast<float>(std::strtod(value.c_str(), nullptr));
      DtText = value;
    } else if (option == "-udfsed") {
      UserSeed = NumberText::Int(value);
      UserSeedOn = true;
    }
    i += 2;
  }
  return true;
}
