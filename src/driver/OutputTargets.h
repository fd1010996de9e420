#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/OutCtr.h"

// The files a run will write, checked before the build by the file each name reaches,
// not by its spelling: "./a.dat" and "a.dat", a hard link, a symbolic link (dangling or
// not) and a repeat's "_k" name are all seen for what they reach.
struct RunFiles {
  std::vector<OutCtr> const* Outputs = nullptr;  // the record files, command-line ones first
  int32_t Repeats = 1;                           // names "F_2" … "F_Repeats" are written too
  std::string ConfFile, ProFile;                 // read before, and never to be overwritten
  std::vector<std::string> Reports = {"ConfsInfo.log", "network.log"};
};

// Refuses, one line each on `err`: two written names that reach one file (two outputs,
// an output and a report, or one of them and an input file); an output that is a folder,
// or any written name that is a named pipe, a socket or a block device (a pipe would
// block the run until someone reads it, and ignore Ctrl-C while it waits); an output that
// cannot be created. A device such as /dev/null or /dev/full may take records. Changes
// no file that exists. True when nothing was refused.
bool CheckRunFiles(const RunFiles& files, std::ostream& err);
