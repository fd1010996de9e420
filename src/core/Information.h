#pragma once
#include <ostream>
#include <string>

// Report interface of every object that can describe itself in text.
class Information {
public:
  virtual ~Information() = default;
  virtual void TexInfo(std::string& text) = 0;
  // Prints the description to standard output unchanged.
  void Info();
  void Info(std::string& text) { TexInfo(text); }
};

// Says on standard error that a report file could not be written; the run goes on.
void WarnIfUnwritten(const std::ostream& out, const std::string& file);
