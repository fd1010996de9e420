#include "driver/OutputTargets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Where a name leads once every symbolic link on it is followed.
struct Reach {
  bool Exists = false;
  bool Loop = false;    // links that never end in a file
  dev_t Dev = 0;
  ino_t Ino = 0;
  mode_t Type = 0;      // S_IFREG, S_IFDIR, ... when it exists
  std::string Path;     // absolute, without "." and ".." or links on the way
};

Reach Resolve(const std::string& name) {
  Reach r;
  fs::path cur = name;
  int hops = 0;
  for (;; ++hops) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0) break;  // a new file (or a folder on the way is missing)
    if (!S_ISLNK(st.st_mode)) {
      r.Exists = true;
      r.Dev = st.st_dev;
      r.Ino = st.st_ino;
      r.Type = st.st_mode & S_IFMT;
      break;
    }
    if (hops == 40) {
      r.Loop = true;
      break;
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(cur, ec);
    if (ec) break;
    cur = target.is_absolute() ? target : cur.parent_path() / target;
  }
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(cur, ec), ec);
  r.Path = (ec ? fs::absolute(cur, ec).lexically_normal() : path).string();
  return r;
}

enum class Role { Output, Report, Input };

// One name the run writes or reads.
struct Named {
  Role What = Role::Output;
  std::string Name;          // as it is opened
  std::string Label;         // how the messages name it
  std::string Type;          // an output's type word
  size_t Output = 0;         // index of the output control
  int32_t Repeat = 1;
  Reach Where;
};

bool IsDevice(const Reach& r) { return r.Exists && r.Type == S_IFCHR; }

// Whether two names reach one file. A character device (/dev/null, a terminal) takes
// any number of writers without harm.
bool SameFile(const Reach& a, const Reach& b) {
  if (IsDevice(a) || IsDevice(b)) return false;
  if (a.Exists && b.Exists) return a.Dev == b.Dev && a.Ino == b.Ino;
  return a.Path == b.Path;
}

// k when `leaf` is `base` + "_" + k with 2 <= k <= repeats (k as FileOpen writes it), else 0.
int32_t RepeatOf(const std::string& leaf, const std::string& base, int32_t repeats) {
  if (repeats < 2 || leaf.size() < base.size() + 2 || leaf.compare(0, base.size(), base) != 0 ||
      leaf[base.size()] != '_' || leaf[base.size() + 1] == '0')
    return 0;
  const char* first = leaf.data() + base.size() + 1;
  const char* last = leaf.data() + leaf.size();
  int32_t k = 0;
  const auto [end, ec] = std::from_chars(first, last, k);
  return ec == std::errc() && end == last && k >= 2 && k <= repeats ? k : 0;
}

std::string OutputLabel(const OutCtr& o, int32_t repeat, const std::string& name) {
  std::string label = "output file '" + o.FileName + "' (" + o.TypeName + ")";
  if (repeat > 1) label += " in repeat " + std::to_string(repeat) + " ('" + name + "')";
  return label;
}

const char* TypeWord(mode_t type) {
  switch (type) {
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a named pipe";
    case S_IFSOCK: return "a socket";
    case S_IFBLK: return "a block device";
    default: return nullptr;
  }
}

// What a written name may not be: a pipe or socket blocks until a reader comes, a block
// device is a disk. A folder as a record file cannot be opened; as a report it is said
// when the report is written, like any other report that cannot be written.
bool CheckType(const Named& n, std::ostream& err) {
  if (n.Where.Loop) {
    err << "kelvra: cannot write " << n.Label << ": its symbolic links never end in a file\n";
    return false;
  }
  if (!n.Where.Exists || (n.What == Role::Report && n.Where.Type == S_IFDIR)) return true;
  const char* word = TypeWord(n.Where.Type);
  if (!word) return true;
  err << "kelvra: cannot write " << n.Label << ": it is " << word
      << "; records and reports go to regular files or to a device such as /dev/null\n";
  return false;
}

// Finds out whether an output can be created, without changing a file that exists and
// without waiting on anything.
bool Creatable(const Named& n, std::ostream& err) {
  if (IsDevice(n.Where)) return true;
  const int fd = ::open(n.Name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    err << "kelvra: cannot write output file '" << n.Name << "'\n";
    return false;
  }
  ::close(fd);
  if (!n.Where.Exists) ::unlink(n.Name.c_str());
  return true;
}

void SayClash(const Named& a, const Named& b, std::ostream& err) {
  // The plain case in the words users know.
  if (a.What == Role::Output && b.What == Role::Output && a.Repeat == 1 && b.Repeat == 1 && a.Name == b.Name) {
    err << "kelvra: output file '" << b.Name << "' is named by two outputs (" << a.Type << " and " << b.Type << ")\n";
    return;
  }
  // The writer first: an output, else a report.
  const bool aWrites = a.What == Role::Output || (a.What == Role::Report && b.What == Role::Input);
  const Named& writer = aWrites ? a : b;
  const Named& other = aWrites ? b : a;
  switch (other.What) {
    case Role::Input:
      err << "kelvra: " << writer.Label << " is an input file of this run (" << other.Label << ")\n";
      return;
    case Role::Report:
      err << "kelvra: " << writer.Label << " would overwrite the report " << other.Name << "\n";
      return;
    case Role::Output:
      err << "kelvra: " << writer.Label << " and " << other.Label << " reach the same file '" << writer.Where.Path
          << "'\n";
      return;
  }
}

}  // namespace

bool CheckRunFiles(const RunFiles& files, std::ostream& err) {
  std::vector<Named> names;
  const std::vector<OutCtr>& outputs = *files.Outputs;
  for (size_t i = 0; i < outputs.size(); ++i) {
    Named n;
    n.Name = outputs[i].FileName;
    n.Label = OutputLabel(outputs[i], 1, n.Name);
    n.Type = outputs[i].TypeName;
    n.Output = i;
    n.Where = Resolve(n.Name);
    names.push_back(n);
  }
  const size_t baseNames = names.size();
  // The repeats' names that exist already (leftovers of an earlier run, links, ...): the
  // ones that do not exist yet are new files beside the first repeat's.
  for (size_t i = 0; i < baseNames && files.Repeats >= 2; ++i) {
    const fs::path spelled = names[i].Name;
    const std::string leaf = spelled.filename().string();
    std::error_code ec;
    const fs::path dir = spelled.has_parent_path() ? spelled.parent_path() : fs::path(".");
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const int32_t k = RepeatOf(entry, leaf, files.Repeats);
      if (k == 0) continue;
      Named n = names[i];
      n.Name = (dir / entry).string();
      if (!spelled.has_parent_path()) n.Name = entry;
      n.Repeat = k;
      n.Label = OutputLabel(outputs[i], k, n.Name);
      n.Where = Resolve(n.Name);
      names.push_back(n);
    }
  }
  for (const std::string& report : files.Reports) {
    Named n;
    n.What = Role::Report;
    n.Name = report;
    n.Label = "the report " + report;
    n.Where = Resolve(report);
    names.push_back(n);
  }
  const std::pair<const std::string*, const char*> inputs[] = {{&files.ConfFile, "the configuration file"},
                                                               {&files.ProFile, "the protocol file"}};
  for (const auto& [name, what] : inputs) {
    Named n;
    n.What = Role::Input;
    n.Name = *name;
    n.Label = std::string(what) + " '" + *name + "'";
    n.Where = Resolve(*name);
    names.push_back(n);
  }

  bool ok = true;
  for (const Named& n : names)
    if (n.What != Role::Input && !CheckType(n, err)) ok = false;
  for (size_t b = 0; b < names.size(); ++b)
    for (size_t a = 0; a < b; ++a) {
      const Named &x = names[a], &y = names[b];
      // The two inputs may be one file: both are read before anything is written.
      if (x.What == Role::Input && y.What == Role::Input) continue;
      if (SameFile(x.Where, y.Where)) {
        SayClash(x, y, err);
        ok = false;
      }
    }
  // A later repeat's name that does not exist yet reaches what any other name reaches
  // that is not there yet either: "a.dat" with -rp 2 beside an output "a.dat_2".
  for (size_t i = 0; i < baseNames && files.Repeats >= 2; ++i) {
    const fs::path spelled = names[i].Name;
    std::error_code ec;
    const fs::path dir =
        fs::weakly_canonical(fs::absolute(spelled.has_parent_path() ? spelled.parent_path() : fs::path("."), ec), ec);
    const std::string leaf = spelled.filename().string();
    for (const Named& other : names) {
      if (other.Where.Exists) continue;
      const fs::path p = other.Where.Path;
      const int32_t k = p.parent_path() == dir ? RepeatOf(p.filename().string(), leaf, files.Repeats) : 0;
      if (k == 0) continue;
      Named later = names[i];
      later.Repeat = k;
      later.Name = (spelled.has_parent_path() ? (spelled.parent_path() / p.filename()) : p.filename()).string();
      later.Label = OutputLabel(outputs[i], k, later.Name);
      later.Where.Path = other.Where.Path;
      SayClash(later, other, err);
      ok = false;
    }
  }
  if (!ok) return false;
  for (size_t i = 0; i < baseNames; ++i)
    if (!Creatable(names[i], err)) ok = false;
  return ok;
}
