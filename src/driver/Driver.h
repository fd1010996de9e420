#pragma once

// The whole program: reads the command line, then runs the input passes, the
// configuration report, the build and every repeat. Returns the exit status.
int RunKelvra(int argc, const char* const* argv);
