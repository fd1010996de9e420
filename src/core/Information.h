#pragma once
#include <ostream>
#include <string>
#include <vector>

// Report interface of every object that can describe itself in text.
class Information {
public:
  virtual ~Information() = default;
  virtual void TexInfo(std::string& text) = 0;
  // Prints the description to standard output unchanged.
  void Info();
  void Info(std::string& text) { TexInfo(text); }
};

// Says on standard error that a report file could not be written (out failed), removes
// what was cut of it, and records its name; the run goes on. A report left off by a stop
// request is removed without a word: the stop is what is said.
void WarnIfUnwritten(const std::ostream& out, const std::string& file);
// The report files that could not be written, in the order they failed.
const std::vector<std::string>& UnwrittenReports();
