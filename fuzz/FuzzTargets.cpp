/*
 * Holds the bodies of three fuzz targets and the generator of their seeds. FuzzConf parses a
 * configuration, FuzzPro parses a protocol against a fixed set of populations, and FuzzRun decodes
 * switches, configuration and protocol from one input and simulates the network for a bounded
 * number of steps. RunInput writes the layout that FuzzRun reads, so the two must change together,
 * as must ToBytes and FromBytes. The fixed configuration and the output folder are made on first
 * use and shared by later calls in the process.
 */
#include "FuzzTargets.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string_view>
#include <vector>

#include "core/NetSim.h"
#include "driver/CommandLine.h"
#include "driver/SimFactory.h"
#include "input/Parser.h"

namespace {

// A stream buffer that drops what it is given.
class NullBuffer : public std::streambuf {
 protected:
  // Returning the character reports success, so a silenced stream does not go into a failed state.
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Standard output and error dropped for the life of the object: the passes print banners
// and progress, which would only slow the fuzzer down.
class Silence {
 public:
  // Null is declared before the two saved pointers and is therefore constructed before its address
  // is handed to the streams. The destructor puts the old buffers back before Null goes away.
  Silence() : Out(std::cout.rdbuf(&Null)), Err(std::cerr.rdbuf(&Null)) {}
  ~Silence() {
    std::cout.rdbuf(Out);
    std::cerr.rdbuf(Err);
  }
  // A copy would restore the streams a second time, possibly while another object still silences
  // them.
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  NullBuffer Null;
  std::streambuf* Out;
  std::streambuf* Err;
};

// An empty input may come with a null pointer, which must not reach the string constructor.
std::string Text(const uint8_t* data, size_t size) {
  return size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

// The populations of the protocol target's configuration, read once.
const NetConfig& ProtocolConfig() {
  static const NetConfig config = [] {
    Silence quiet;
    Parser input;
    input.WarnToStderr = false;
    // Each pass reads its stream to the end, so the same text is supplied twice.
    std::istringstream c1(Fuzz::ProtocolConf), c2(Fuzz::ProtocolConf);
    input.CStaStream(&c1, 0.1f);
    input.ParseConfStream(&c2, 0.1f);
    return input.TakeConfig();
  }();
  return config;
}

// A private folder for the run target's output files, removed when the process ends.
class OutputFolder {
 public:
  OutputFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "kelvra-fuzz-XXXXXX").string();
    // Without a usable temporary directory the pattern falls back to /tmp.
    if (ec) pattern = "/tmp/kelvra-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and Dir is taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder for the output files");
    Dir = pattern;
  }
  ~OutputFolder() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(Dir, ec);
  }
  std::string File(const std::string& name) const { return (Dir / name).string(); }

 private:
  std::filesystem::path Dir;
};

const OutputFolder& Outputs() {
  static const OutputFolder folder;
  return folder;
}

// Whether the network and the protocol a run input describes stay within the caps, and pass
// the output checks the command-line tool makes before its build.
bool WithinCaps(const Parser& input, const std::vector<TmEvt>& events, const std::vector<OutCtr>& outputs) {
  namespace Cap = Fuzz::RunCap;
  const size_t pops = input.ConfSta.size();
  if (pops > Cap::Populations) return false;
  std::vector<uint64_t> sizes(pops);
  uint64_t neurons = 0, receptors = 0, targets = 0, pairs = 0;
  for (size_t p = 0; p < pops; ++p) {
    // A negative N counts as zero; cast directly, it would wrap to a huge unsigned number.
    sizes[p] = input.ConfSta[p].N > 0 ? static_cast<uint64_t>(input.ConfSta[p].N) : 0;
    neurons += sizes[p];
    receptors += input.ConfSta[p].Reps.size();
  }
  if (neurons > Cap::Neurons || receptors > Cap::ReceptorBlocks) return false;
  for (size_t p = 0; p < pops && p < input.NeuPars.size(); ++p)
    for (const TarConf& t : input.NeuPars[p].Tars) {
      ++targets;
      const bool known = t.Target >= 0 && static_cast<size_t>(t.Target) < pops;
      // A target that names no known population is charged as if it reached every neuron. With
      // sizes 2 and 3, such a block in the first population adds 2 * 5 = 10 pairs.
      pairs += sizes[p] * (known ? sizes[static_cast<size_t>(t.Target)] : neurons);
    }
  if (targets > Cap::TargetBlocks || pairs > Cap::NeuronPairs) return false;
  if (events.size() > Cap::Events || outputs.size() > Cap::Outputs) return false;
  for (const OutCtr& o : outputs) {
    if (o.Populations.size() > Cap::OutputPopulations) return false;
    const bool rate = o.TypeCode == OutType::FiringRate;
    if (rate && (o.RateWindow < 1 || o.RateWindow > Cap::RateWindow)) return false;
    if ((rate || o.TypeCode == OutType::SynapticWeight) && o.PrintStep < 1) return false;
  }
  return true;
}

// The position in this table is what the low two bits of an input's first byte select. Reordering
// it changes the meaning of stored inputs, and ModelNames must follow the same order.
constexpr int RunModels[] = {ModelCode::LIF_GP, ModelCode::LIF, ModelCode::HH, ModelCode::GNL};
// Eight entries, so that any three-bit index is valid.
constexpr float RunSteps[] = {0.1f, 0.05f, 0.2f, 0.5f, 1.0f, 0.25f, 0.7f, 0.01f};

}  // namespace

namespace Fuzz {

const char* const ProtocolConf =
    "NeuralPopulation: A\nN=2\nReceptor: AMPA\nEndReceptor\nEndNeuralPopulation\n"
    "NeuralPopulation: B\nN=2\nEndNeuralPopulation\n"
    "NeuralPopulation: E\nN=2\nEndNeuralPopulation\n"
    "NeuralPopulation: I\nN=2\nEndNeuralPopulation\n"
    "NeuralPopulation: Exc\nN=2\nEndNeuralPopulation\n"
    "NeuralPopulation: Inh\nN=2\nEndNeuralPopulation\n"
    "NeuralPopulation: S\nN=1\nEndNeuralPopulation\n"
    "NeuralPopulation: NS\nN=1\nEndNeuralPopulation\n";

// Every pair of bytes decodes to a usable choice, so no mutation is wasted here. For example 0x95
// gives LIF, solver 1, STP and two threads, and 0x1A gives a step of 0.2, two repeats and seed 1.
RunChoice RunChoice::FromBytes(uint8_t first, uint8_t second) {
  RunChoice c;
  c.Model = RunModels[first & 3];
  c.Solver = (first >> 2) & 3;
  c.STP = (first & 0x10) != 0;
  c.LTP = (first & 0x20) != 0;
  c.Literal = (first & 0x40) != 0;
  c.Threads = (first & 0x80) ? 2 : 1;
  c.Dt = RunSteps[second & 7];
  c.Repeats = (second & 8) ? 2 : 1;
  c.Seed = (second >> 4) & 7;
  c.LogSummary = (second & 0x80) != 0;
  return c;
}

// The inverse of FromBytes for values it can produce. A model or step missing from its table gets
// the index 4 or 8, which the mask turns into entry 0.
void RunChoice::ToBytes(uint8_t& first, uint8_t& second) const {
  const auto model = std::find(std::begin(RunModels), std::end(RunModels), Model) - std::begin(RunModels);
  const auto dt = std::find(std::begin(RunSteps), std::end(RunSteps), Dt) - std::begin(RunSteps);
  first = static_cast<uint8_t>((model & 3) | (Solver & 3) << 2 | (STP ? 0x10 : 0) | (LTP ? 0x20 : 0) |
                               (Literal ? 0x40 : 0) | (Threads > 1 ? 0x80 : 0));
  second = static_cast<uint8_t>((dt & 7) | (Repeats > 1 ? 8 : 0) | (Seed & 7) << 4 | (LogSummary ? 0x80 : 0));
}

std::string RunInput(const RunChoice& choice, const std::string& conf, const std::string& pro) {
  uint8_t first = 0, second = 0;
  choice.ToBytes(first, second);
  std::string input;
  input += static_cast<char>(first);
  input += static_cast<char>(second);
  // The newline before the separator puts it on a line of its own even when the configuration
  // lacks a final newline; FuzzRun looks for exactly that.
  return input + conf + "\n" + RunSeparator + "\n" + pro;
}

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The configuration with every "N" value above SeedNeurons lowered to it.
std::string SmallNetwork(const std::string& conf) {
  std::string out;
  size_t i = 0;
  while (i < conf.size()) {
    // N must start a word, so a longer key that merely ends in N keeps its value.
    const bool wordStart = i == 0 || !std::isalnum(static_cast<unsigned char>(conf[i - 1]));
    size_t j = i + 1;
    if (wordStart && conf[i] == 'N' && j < conf.size() && (conf[j] == '=' || conf[j] == ':')) {
      ++j;
      while (j < conf.size() && conf[j] == ' ') ++j;
      size_t k = j;
      while (k < conf.size() && std::isdigit(static_cast<unsigned char>(conf[k]))) ++k;
      if (k > j) {
        // More than nine digits count as large without being converted, since std::stol throws on
        // a number out of range.
        const bool large = k - j > 9 || std::stol(conf.substr(j, k - j)) > Fuzz::SeedNeurons;
        // The key, its sign and the spaces are copied unchanged; only the digits can differ.
        out += conf.substr(i, j - i) + (large ? std::to_string(Fuzz::SeedNeurons) : conf.substr(j, k - j));
        i = k;
        continue;
      }
    }
    out += conf[i++];
  }
  return out;
}

const char* const ModelNames[] = {"LIF_GP4", "LIF", "HH", "GNL"};

}  // namespace

std::vector<Seed> Seeds(const std::string& sourceDir) {
  namespace fs = std::filesystem;
  const fs::path root(sourceDir);
  std::vector<fs::path> folders;
  for (const char* top : {"tests", "examples"})
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / top))
      if (e.is_directory()) folders.push_back(e.path());
  // Directory iteration has no fixed order. Since k picks the switches below, sorting keeps the
  // seeds the same from run to run.
  std::sort(folders.begin(), folders.end());

  std::vector<Seed> seeds;
  // Skips data the same target already has, so the first name found for a text is the one kept.
  auto add = [&seeds](const char* target, std::string name, std::string data) {
    for (const Seed& s : seeds)
      if (s.Target == target && s.Data == data) return;
    seeds.push_back({target, std::move(name), std::move(data)});
  };
  for (size_t k = 0; k < folders.size(); ++k) {
    std::vector<fs::path> confs, pros;
    for (const fs::directory_entry& e : fs::directory_iterator(folders[k])) {
      if (!e.is_regular_file()) continue;
      if (e.path().extension() == ".conf") confs.push_back(e.path());
      if (e.path().extension() == ".pro") pros.push_back(e.path());
    }
    std::sort(confs.begin(), confs.end());
    std::sort(pros.begin(), pros.end());
    std::string folder = fs::relative(folders[k], root).string();
    // Makes the relative path usable as part of one file name: tests/a becomes tests-a.
    std::replace(folder.begin(), folder.end(), '/', '-');
    for (const fs::path& pro : pros) add("pro", folder + "-" + pro.filename().string(), ReadAll(pro));
    for (const fs::path& conf : confs) {
      const std::string confText = ReadAll(conf);
      add("conf", folder + "-" + conf.filename().string(), confText);
      // lif.conf goes with lif.pro; a lone configuration with every protocol beside it.
      std::vector<fs::path> mine;
      for (const fs::path& pro : pros)
        if (pro.stem() == conf.stem()) mine.push_back(pro);
      // With no protocol in the folder the list stays empty, and the configuration gives a conf
      // seed but no run seeds.
      if (mine.empty()) mine = pros;
      // Only run seeds get the smaller network; the conf seed above keeps the full text.
      const std::string small = SmallNetwork(confText);
      for (const fs::path& pro : mine)
        for (int m = 0; m < 4; ++m) {
          // Each pair in every model, with the switches varied from folder to folder.
          RunChoice c;
          c.Model = RunModels[m];
          // The different divisors mix the switches. Folder 7 gets solver 1, STP and LTP, one
          // thread, one repeat and seed 7. LTP comes only with STP, as k % 4 == 3 implies an odd
          // k.
          c.Solver = static_cast<int>(k % 3);
          c.STP = k % 2 == 1;
          c.LTP = k % 4 == 3;
          c.Literal = c.Model == ModelCode::LIF && k % 3 == 0;
          c.Threads = k % 5 == 4 ? 2 : 1;
          // Both values must be in RunSteps, or ToBytes would encode another step.
          c.Dt = folder.find("hh") != std::string::npos ? 0.01f : 0.1f;
          c.Repeats = k % 3 == 2 ? 2 : 1;
          c.Seed = static_cast<int>(k % 8);
          c.LogSummary = k % 4 == 1;
          add("run", folder + "-" + conf.stem().string() + "-" + pro.stem().string() + "-" + ModelNames[m],
              RunInput(c, small, ReadAll(pro)));
        }
    }
  }
  return seeds;
}

}  // namespace Fuzz

// Runs both configuration passes and then the report, so that text made from odd values is
// exercised as well as the parsing.
int FuzzConf(const uint8_t* data, size_t size) {
  Silence quiet;
  const std::string text = Text(data, size);
  Parser input;
  input.WarnToStderr = false;
  std::istringstream c1(text), c2(text);
  input.CStaStream(&c1, 0.1f);
  input.ParseConfStream(&c2, 0.1f);
  std::ostringstream report;
  input.ConfsInfoText(report);
  return 0;
}

int FuzzPro(const uint8_t* data, size_t size) {
  Silence quiet;
  const std::string text = Text(data, size);
  // Starts from the fixed populations, so the protocol text is the only thing that varies between
  // inputs.
  Parser input(ProtocolConfig());
  input.WarnToStderr = false;
  std::vector<TmEvt> events;
  std::vector<OutCtr> outputs;
  std::istringstream p1(text), p2(text);
  input.DefMacroStream(&p1);
  input.ParseProStream(&p2, events, outputs);
  std::string report;
  // Describing every event and output also exercises the code that turns the parsed values into
  // text.
  for (TmEvt& e : events) e.TexInfo(report);
  for (OutCtr& o : outputs) o.TexInfo(report);
  return 0;
}

int FuzzRun(const uint8_t* data, size_t size) {
  // Returning -1 tells libFuzzer to keep the input out of its corpus.
  if (size < 2) return -1;
  const Fuzz::RunChoice choice = Fuzz::RunChoice::FromBytes(data[0], data[1]);
  const std::string text = Text(data + 2, size - 2);
  // The configuration ends at the first line that holds only the separator.
  const std::string separator = std::string(Fuzz::RunSeparator) + "\n";
  // Without a separator the whole text is configuration and the protocol is empty.
  std::string conf = text, pro;
  // A separator at the very start has no newline before it, so the search below would miss it.
  if (text.compare(0, separator.size(), separator) == 0) {
    conf.clear();
    pro = text.substr(separator.size());
  } else if (const size_t at = text.find("\n" + separator); at != std::string::npos) {
    // The newline found belongs to the configuration's last line. For "N=2" followed by the
    // separator line, at is 3 and the configuration keeps 4 characters.
    conf = text.substr(0, at + 1);
    pro = text.substr(at + 1 + separator.size());
  }

  Silence quiet;
  std::unique_ptr<NetSim> sim(GetNewSim(choice.Model, choice.Dt, choice.Literal));
  // As the command line sets them; a fixed seed keeps an input's run the same every time.
  sim->ModelFlags |= ModelFlag::UserSeed;
  sim->UserSeed = choice.Seed;
  if (choice.STP) sim->ModelFlags |= ModelFlag::STP;
  if (choice.LTP) sim->ModelFlags |= ModelFlag::LTP;
  sim->Repeats = choice.Repeats;
  sim->Reporter.Quiet = true;
  sim->Reporter.NetworkLogName = Outputs().File("network.log");
  sim->Reporter.NetworkLogSummary = choice.LogSummary;

  Parser input;
  input.WarnToStderr = false;
  // ReadingOf is given the simulator once its flags and repeats are set.
  input.Reading = ReadingOf(*sim, choice.Model, choice.Solver);
  std::istringstream c1(conf), c2(conf), p1(pro), p2(pro);
  input.CStaStream(&c1, choice.Dt);
  // The statistics pass alone tells the populations; a file of very many is refused
  // before the longer pass.
  if (input.ConfSta.size() > Fuzz::RunCap::Populations) return -1;
  input.ParseConfStream(&c2, choice.Dt);
  input.Comm(sim->Outputs);
  input.DefMacroStream(&p1);
  input.ParseProStream(&p2, sim->Events, sim->Outputs);
  // What the driver refuses before its build: values no run can mean anything with.
  if (!input.Errors.empty() || !WithinCaps(input, sim->Events, sim->Outputs)) return -1;
  // Every record and the network log are written, to files of a private folder.
  for (size_t i = 0; i < sim->Outputs.size(); ++i) sim->Outputs[i].FileName = Outputs().File("out" + std::to_string(i));
  // Taken only now, because WithinCaps still reads the populations from the parser.
  sim->Config = input.TakeConfig();

  try {
    // The network is set up once; the repeats below run on the same simulator.
    sim->SetPp(choice.Threads, choice.Solver);
    sim->RunInit(choice.Threads, choice.Solver);
    for (sim->Repeat = 1; sim->Repeat <= sim->Repeats; ++sim->Repeat) {
      sim->BeginRepeat();
      // Each repeat ends when Step returns false or at the cap, so a protocol with a distant end
      // cannot hold up the fuzzer.
      for (uint64_t s = 0; s < Fuzz::RunCap::Steps && sim->Step(); ++s) {
      }
      sim->EndRepeat();
    }
  } catch (const std::runtime_error&) {
    // A network the simulator refuses with a message, as the command-line tool does.
  }
  // A network refused during the build or run also returns 0, so its input may stay in the corpus.
  // Exceptions other than std::runtime_error are not caught and reach libFuzzer as crashes.
  return 0;
}
