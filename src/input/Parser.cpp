/*
 * Loads each input file whole and once, feeds its text to the passes, and holds the reporting they
 * share. CSta, DefMacro and the two parse methods get the cached text from OpenInput, wrap it in a
 * TextBuffer and call the stream form of their pass, with a null stream when the file is
 * unreadable. Messages carry PassFile, which OpenInput sets, and a line number, often CurLine,
 * which the passes keep current; they collect in Warnings and Errors.
 */
#include "input/Parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "core/Interrupt.h"
#include "input/NumberText.h"
#include "input/TokenReader.h"

namespace {

// The reading side of a text in memory, without a copy of it.
class TextBuffer : public std::streambuf {
 public:
  // setg wants a non-const pointer, but no put area is set, so the text is not written through it.
  // The string must outlive the buffer and stay unchanged meanwhile.
  explicit TextBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// No network description comes near this; an endless input (/dev/zero, a generator that
// never stops) is refused here instead of taking all memory.
constexpr size_t MaxInputBytes = size_t{1} << 30;

// The whole file, or false when it cannot be opened or read (a folder opens but cannot be
// read) or is larger than MaxInputBytes (then `tooLarge`). A named pipe is read to its end
// once; a stop request ends the read and the wait for its writer.
bool ReadWhole(const std::string& file, std::string& text, bool& tooLarge) {
  tooLarge = false;
  int fd = -1;
  do fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR && !Interrupt::Requested());
  if (fd < 0) return false;
  text.clear();
  std::vector<char> chunk(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      text.append(chunk.data(), static_cast<size_t>(got));
      // Tested after the append, so the text passes the limit by at most one chunk of 65536 bytes.
      // Exactly 1 GiB is still accepted.
      if (text.size() > MaxInputBytes) tooLarge = true;
      if (tooLarge || Interrupt::Requested()) {
        ok = false;
        break;
      }
    } else if (got == 0) {
      break;
    } else if (errno != EINTR || Interrupt::Requested()) {
      // A real read error, or a stop request during the read; a plain EINTR goes round the loop
      // again. The text may then hold a part of the file, which ReadInput discards.
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

const Parser::InputFile& Parser::ReadInput(const std::string& file) {
  // Names are compared as spelled. The cache lets two passes read a named pipe, which yields its
  // text only once, and it keeps failures too, so a bad file is not tried again.
  for (const InputFile& f : InputFiles)
    if (f.Name == file) return f;
  InputFile f;
  f.Name = file;
  bool tooLarge = false;
  f.Readable = ReadWhole(file, f.Text, tooLarge);
  // A file cut short by a stop request is not unreadable: the stop is what is said.
  Interrupt::ThrowIfRequested();
  if (tooLarge) f.Why = "is larger than 1 GiB, more than any network description; it is not read";
  // The reader ends a text at a 0xFF byte, so UTF-16 would read as an empty file.
  if (f.Readable && f.Text.size() >= 2 &&
      ((f.Text[0] == '\xFF' && f.Text[1] == '\xFE') || (f.Text[0] == '\xFE' && f.Text[1] == '\xFF'))) {
    f.Readable = false;
    f.Why = "is UTF-16 text; save it as UTF-8 (or plain ASCII) and run again";
  }
  // Swapping with an empty string gives the memory back, which clear() need not do; a refused text
  // can be over 1 GiB.
  if (!f.Readable) std::string().swap(f.Text);
  InputFiles.push_back(std::move(f));
  return InputFiles.back();
}

void Parser::ReportUnopened(const std::string& file, const char* kind) {
  // One message for each name, however many passes ask for the file.
  for (const std::string& f : ReportedFiles)
    if (f == file) return;
  ReportedFiles.push_back(file);
  const std::string& why = ReadInput(file).Why;
  if (why.empty())
    std::cerr << "kelvra: cannot open the " << kind << " file '" << file << "'" << std::endl;
  else
    std::cerr << "kelvra: the " << kind << " file '" << file << "' " << why << std::endl;
}

// Reports both files in one go when both fail. The passes do not depend on this call: OpenInput
// reads a file that is not cached yet.
void Parser::ProbeInputs(const std::string& confFile, const std::string& proFile) {
  if (!ReadInput(confFile).Readable) ReportUnopened(confFile, "configuration");
  if (!ReadInput(proFile).Readable) ReportUnopened(proFile, "protocol");
}

const std::string* Parser::OpenInput(const std::string& file, const char* openError) {
  PassFile = file;
  CurLine = 0;
  const InputFile& input = ReadInput(file);
  if (input.Readable) return &input.Text;
  // The second character of the fixed text tells the kind: 'c' in ".conf", 'p' in ".pro". A
  // reworded text must keep that.
  const bool conf = openError[1] == 'c';
  if (conf) ConfUnread = true;
  // Both passes over a file start from it; the fixed text is said once.
  bool seen = false;
  for (const std::string& f : UnreadFiles) seen = seen || f == file;
  if (!seen) std::cout << openError << std::endl;
  ReportUnopened(file, conf ? "configuration" : "protocol");
  UnreadFiles.push_back(file);
  return nullptr;
}

void Parser::CSta(const std::string& confFile, float dt) {
  const std::string* text = OpenInput(confFile, ".conf open file error!");
  // The pass runs even without text, so NeuPars is still sized to match ConfSta.
  if (!text) return CStaStream(nullptr, dt);
  TextBuffer buffer(*text);
  std::istream in(&buffer);
  CStaStream(&in, dt);
}

void Parser::parse(const std::string& confFile, float dt) {
  const std::string* text = OpenInput(confFile, ".conf open file error!");
  if (!text) return ParseConfStream(nullptr, dt);
  TextBuffer buffer(*text);
  std::istream in(&buffer);
  ParseConfStream(&in, dt);
}

void Parser::DefMacro(const std::string& proFile) {
  const std::string* text = OpenInput(proFile, ".pro open file error!");
  if (!text) return DefMacroStream(nullptr);
  TextBuffer buffer(*text);
  std::istream in(&buffer);
  DefMacroStream(&in);
}

void Parser::parse(const std::string& proFile, std::vector<TmEvt>& events, std::vector<OutCtr>& outputs) {
  const std::string* text = OpenInput(proFile, ".pro open file error!");
  if (!text) return ParseProStream(nullptr, events, outputs);
  TextBuffer buffer(*text);
  std::istream in(&buffer);
  ParseProStream(&in, events, outputs);
}

void Parser::Warn(uint32_t line, const std::string& what) {
  // A stream read without a file leaves PassFile empty, and the message then begins with "input".
  std::string text = (PassFile.empty() ? std::string("input") : PassFile) + ":" + std::to_string(line) + ": " + what;
  if (WarnToStderr) std::cerr << text << "\n";
  Warnings.push_back(std::move(text));
}

void Parser::CheckInt(const std::string& keyword, const std::string& token) {
  if (NumberText::IsWholeInt(token)) return;
  // "2.0" reads as 2, which is what it says; "2.5" and "1e3" do not.
  if (NumberText::IsWholeReal(token) && std::strtod(token.c_str(), nullptr) == static_cast<double>(NumberText::Int(token)))
    return;
  std::string what =
      keyword + " '" + token + "' is not a whole number; it reads as " + std::to_string(NumberText::Int(token));
  // "2.5" gets this hint; "12ms" is no real number as a whole and does not.
  if (NumberText::IsWholeReal(token)) what += " (only the integer part counts)";
  WarnWord(what);
}

void Parser::CheckReal(const std::string& keyword, const std::string& token) {
  // strtod also accepts words such as "inf" and "nan", so these pass here without a warning.
  if (NumberText::IsWholeReal(token)) return;
  std::ostringstream value;
  value << NumberText::Float(token);
  WarnWord(keyword + " '" + token + "' is not a number" +
           (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '.' || token[0] == '+'
                ? " (no units or text after the digits)"
                : "") +
           "; it reads as " + value.str());
}

// Only records the error and does not throw: the pass reads on, so one run can show several.
void Parser::Refuse(uint32_t line, const std::string& what) {
  std::string text = (PassFile.empty() ? std::string("input") : PassFile) + ":" + std::to_string(line) + ": " + what;
  if (WarnToStderr) std::cerr << text << "\n";
  Errors.push_back(std::move(text));
}

namespace {
// True means that something was said, which tells the passes to skip their plain check of the
// number's spelling.
bool Report(Parser& parser, const ValueRules::Verdict& verdict, const std::string& keyword, const std::string& token) {
  const std::string what = keyword + "=" + token + ": " + verdict.Why;
  switch (verdict.Is) {
    case ValueRules::Level::Ok:
      return false;
    case ValueRules::Level::Note:
      parser.Note(parser.CurLine, what);
      break;
    case ValueRules::Level::Warning:
      parser.WarnWord(what);
      break;
    case ValueRules::Level::Error:
      parser.Refuse(parser.CurLine, what);
      break;
  }
  return true;
}
}  // namespace

bool Parser::CheckValue(ValueRules::Block where, const std::string& keyword, const std::string& token, float& value,
                        uint8_t code) {
  const ValueRules::Rule* rule = ValueRules::Find(where, keyword);
  // False stands for "no rule" as well as for "nothing to report".
  if (!rule) return false;
  // These two kinds are judged by the receptor code and the run described in Reading; the others
  // by rule and value alone.
  if (rule->What == ValueRules::Kind::TimeConstant || rule->What == ValueRules::Kind::OffTime)
    return Report(*this, ValueRules::CheckTimeConstant(*rule, code, Reading, value), keyword, token);
  return Report(*this, ValueRules::CheckReal(*rule, value), keyword, token);
}

bool Parser::CheckValue(ValueRules::Block where, const std::string& keyword, const std::string& token, int32_t& value) {
  const ValueRules::Rule* rule = ValueRules::Find(where, keyword);
  // value holds only the low 32 bits, so 4294967297 arrives as 1. The token is parsed again to
  // give the rule the full number.
  return rule && Report(*this, ValueRules::CheckInt(*rule, token, std::strtoll(token.c_str(), nullptr, 10), value),
                        keyword, token);
}

void Parser::CheckExtProbability(uint32_t line, const std::string& population, const std::string& receptor,
                                 float freqExt) {
  // Hz times ms over 1000 gives spikes per step: 2000 Hz at 0.1 ms is p = 0.2, and the note then
  // states a growth of 1/(1 - 0.2) = 1.25.
  const double p = static_cast<double>(freqExt) * static_cast<double>(Reading.Dt) / 1000.0;
  // A rate that is not finite is an error of its own.
  if (!(p >= 0.1) || !std::isfinite(p)) return;
  // An event that sets the rate the configuration already gave says nothing new.
  std::string key = population + "\n" + receptor + "\n" + std::to_string(freqExt);
  for (const std::string& k : ExtNoted)
    if (k == key) return;
  ExtNoted.push_back(std::move(key));
  std::ostringstream what;
  what << "external " << receptor << " input of population '" << population << "': FreqExt " << freqExt;
  // Set after FreqExt is written, so the shorter form applies only to the numbers that follow.
  what.precision(3);
  what << " Hz is p = " << p << " external spikes per " << Reading.Dt << " ms step; ";
  // From p = 1 on, 1/(1 - p) is infinite or negative, so this case needs its own wording.
  if (p >= 1.0)
    what << "every step has an external spike, so the input no longer grows with FreqExt";
  else
    what << "an external spike adds to the gating variable without that step's decay, so the mean external "
            "conductance grows by 1/(1 - p) = "
         << 1.0 / (1.0 - p) << " (a smaller time step or a lower FreqExt keeps p below 0.1)";
  Note(line, what.str());
}

void Parser::Tokenize() { TokenReader::Split(TextBuf, Tokens, Delims); }

int Parser::GetAct(unsigned char code) { return static_cast<int>(Receptors::Bit(code)); }

// Callers must test for null, which stands for an unknown code and for a kind whose Ext is
// negative.
const char* Parser::ExternalReceptorName(uint8_t code) {
  const ReceptorKind* k = Receptors::Find(code);
  return k && k->Ext >= 0 ? k->ReportName : nullptr;
}

// Exact comparison, first match wins: of two populations with one name, the later cannot be
// reached by name. Gives -1 when there is none.
int32_t Parser::FindPopulation(const std::string& name) const {
  for (size_t i = 0; i < ConfSta.size(); ++i)
    if (ConfSta[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}
