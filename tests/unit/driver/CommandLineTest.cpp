/*
 * Checks how the words of a command line become settings, and what is reported when they don't.
 * The tests pass a word list through one helper that puts a program name in front and hands back
 * the parsed object, plus the parser's verdict when asked. Three outcomes are kept apart: a value
 * is taken silently, a value is taken with a text in Warnings, or the reading fails and BadWord,
 * or BadValue with BadOption, tells why. The texts are compared whole, so rewording a message in
 * the parser means changing it here too.
 */
#include "driver/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The list is taken by value, so the insert leaves the caller's words alone and a table row can
// still be printed after the call. A null ok means that the caller doesn't check the verdict.
CommandLine Read(std::vector<const char*> args, bool* ok = nullptr) {
  // The program name fills argv[0] and counts in argc, so an empty list still gives an argc of 1.
  args.insert(args.begin(), "kelvra");
  CommandLine cl;
  const bool read = cl.Read(static_cast<int>(args.size()), args.data());
  if (ok) *ok = read;
  return cl;
}

TEST(CommandLineTest, DefaultsWithoutArguments) {
  const CommandLine cl = Read({});
  EXPECT_EQ(cl.ConfFile, "network.conf");
  EXPECT_EQ(cl.ProFile, "network.pro");
  EXPECT_EQ(cl.MemPotFile, "MemPot.dat");
  EXPECT_EQ(cl.SpikeFile, "Spikes.dat");
  EXPECT_EQ(cl.RateFile, "FRate.dat");
  EXPECT_FALSE(cl.MemPotOn || cl.SpikeOn || cl.RateOn || cl.DaemonOn || cl.UserSeedOn || cl.STP || cl.LTP ||
               cl.Literal);
  EXPECT_EQ(cl.Repeats, 1);
  EXPECT_EQ(cl.Threads, 1);
  // 2 is also what a misspelt solver such as "Accurate" ends up as, and 12 is the number of
  // LIF_GP4.
  EXPECT_EQ(cl.Solver, 2);
  EXPECT_EQ(cl.Model, 12);
  EXPECT_EQ(cl.DaemonPort, 8889);
  EXPECT_FLOAT_EQ(cl.Dt, 0.1f);
}

TEST(CommandLineTest, EachOptionSetsItsSetting) {
  struct Case {
    std::vector<const char*> Args;
    std::function<bool(const CommandLine&)> Check;
  };
  // An option takes the next word whatever it looks like: in "-om -os" the file is named "-os" and
  // SpikeOn stays off. Numbers are read from their leading part, so " +4x" gives 4 and "abc" gives
  // 0. The seed 4294967295 is 2^32 - 1 and is stored as -1. Names are case-sensitive, and of a
  // repeated option the last value holds.
  const Case cases[] = {
      {{"-pro", "p.pro", "-conf", "c.conf"}, [](auto& c) { return c.ProFile == "p.pro" && c.ConfFile == "c.conf"; }},
      {{"-om", "m.dat"}, [](auto& c) { return c.MemPotOn && c.MemPotFile == "m.dat"; }},
      {{"-om", "-os"}, [](auto& c) { return c.MemPotOn && c.MemPotFile == "-os" && !c.SpikeOn; }},
      {{"-os", "s.dat", "-or", "r.dat"}, [](auto& c) { return c.SpikeOn && c.RateOn && c.RateFile == "r.dat"; }},
      {{"-rp", "3", "-t", " +4x"}, [](auto& c) { return c.Repeats == 3 && c.Threads == 4; }},
      {{"-rp", "abc"}, [](auto& c) { return c.Repeats == 0; }},
      {{"-udfsed", "4294967295"}, [](auto& c) { return c.UserSeed == -1; }},
      {{"-daemon", "65535", "-rp", "-2147483648"}, [](auto& c) { return c.DaemonPort == 65535 && c.Repeats < 0; }},
      {{"-s", "accurate"}, [](auto& c) { return c.Solver == 0; }},
      {{"-s", "moderate"}, [](auto& c) { return c.Solver == 1; }},
      {{"-s", "Accurate"}, [](auto& c) { return c.Solver == 2; }},
      {{"-nmodel", "LIF"}, [](auto& c) { return c.Model == 2; }},
      {{"-nmodel", "HH"}, [](auto& c) { return c.Model == 8; }},
      {{"-nmodel", "GNL"}, [](auto& c) { return c.Model == 14; }},
      {{"-nmodel", "GNL3"}, [](auto& c) { return c.Model == 17; }},
      {{"-nmodel", "LIF_GP4"}, [](auto& c) { return c.Model == 12; }},
      {{"-daemon", "9000"}, [](auto& c) { return c.DaemonOn && c.DaemonPort == 9000; }},
      {{"-dt", "0.05"}, [](auto& c) { return c.Dt == 0.05f; }},
      {{"-udfsed", "42"}, [](auto& c) { return c.UserSeedOn && c.UserSeed == 42; }},
      {{"-STP", "-LTP"}, [](auto& c) { return c.STP && c.LTP && !c.Literal; }},
      {{"-literal"}, [](auto& c) { return c.Literal && !c.STP; }},
      {{"-t", "2", "-t", "6"}, [](auto& c) { return c.Threads == 6; }},
      // An option without its value ends the command line and changes nothing.
      {{"-s", "accurate", "-t"}, [](auto& c) { return c.Threads == 1 && c.Solver == 0; }},
      {{"-om"}, [](auto& c) { return !c.MemPotOn && c.MemPotFile == "MemPot.dat"; }},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected verdict, so the check passes only if the helper has
    // written it.
    bool ok = false;
    const CommandLine cl = Read(c.Args, &ok);
    std::string shown;
    for (const char* a : c.Args) shown += std::string(a) + " ";
    EXPECT_TRUE(ok) << shown;
    EXPECT_TRUE(c.Check(cl)) << shown;
  }
}

TEST(CommandLineTest, UnknownWordsAskForTheUsage) {
  // One bad word is enough, even after valid options: in "-t 2 3" the 2 is the value and the 3 is
  // left over.
  const std::vector<const char*> cases[] = {
      {"-x"}, {"-STP", "word"}, {"-daemon", "9000", "bogus"}, {"-t", "2", "3"}, {"-stp"}};
  for (const auto& args : cases) {
    bool ok = true;
    Read(args, &ok);
    EXPECT_FALSE(ok) << args[0];
  }
}

}  // namespace

namespace {

TEST(CommandLineTest, ValuesThatReadOtherwiseThanMeantAreSaid) {
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"-nmodel", "lif"}, "kelvra: -nmodel lif: not a model name; the default model LIF_GP4 runs (did you mean LIF?)"},
      {{"-nmodel", "GNL3"}, "kelvra: -nmodel GNL3: not a model of this program; the default model LIF_GP4 runs"},
      {{"-udfsed", "abc"}, "kelvra: -udfsed abc: not a whole number; it reads as 0"},
      {{"-rp", "2x"}, "kelvra: -rp 2x: not a whole number; it reads as 2"},
      {{"-s", "acurate"}, "kelvra: -s acurate: not a solver; rough is used (did you mean accurate?)"},
      {{"-dt", "0.1ms"}, "kelvra: -dt 0.1ms: not a number (no units: the time step is in ms)"},
  };
  for (const auto& [args, warning] : cases) {
    const CommandLine cl = Read(args);
    // Comparing with a one-element list also fails on a second warning for the same value.
    EXPECT_EQ(cl.Warnings, std::vector<std::string>{warning}) << args[0] << " " << args[1];
  }
  // The counterpart: correctly written values must stay silent.
  for (const char* model : {"LIF", "LIF_GP", "LIF_GP4", "HH", "GNL"})
    EXPECT_TRUE(Read({"-nmodel", model, "-s", "rough", "-udfsed", "7", "-dt", "0.05"}).Warnings.empty()) << model;
}

// A number that a 32-bit setting cannot hold would wrap to another one.
TEST(CommandLineTest, NumbersOutOfTheirRangeAreRefused) {
  // Cut to 32 bits, some of these would pass as ordinary values: 4294967297 is 2^32 + 1 and would
  // give 1 repeat, 4294975185 would give port 7889. "-t x" reads as 0, which is below the minimum
  // of 1, while "-rp abc" is accepted because 0 repeats is in range.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"-rp", "4294967297"}, "kelvra: -rp 4294967297: out of range; the number of repeats is a whole number from "
                              "-2147483648 to 2147483647"},
      {{"-t", "99999999999"}, "kelvra: -t 99999999999: out of range; the number of threads is a whole number from 1 "
                              "to 2147483647"},
      {{"-t", "0"}, "kelvra: -t 0: out of range; the number of threads is a whole number from 1 to 2147483647"},
      {{"-t", "x"}, "kelvra: -t x: out of range; the number of threads is a whole number from 1 to 2147483647"},
      {{"-daemon", "4294975185"}, "kelvra: -daemon 4294975185: out of range; the port is a whole number from 1 to "
                                  "65535"},
      {{"-udfsed", "99999999999999999999"}, "kelvra: -udfsed 99999999999999999999: out of range; the seed is a whole "
                                            "number from -2147483648 to 4294967295"},
  };
  for (const auto& [args, message] : cases) {
    bool ok = true;
    const CommandLine cl = Read(args, &ok);
    EXPECT_FALSE(ok) << args[0] << " " << args[1];
    EXPECT_EQ(cl.BadValue, message);
    EXPECT_EQ(cl.BadOption, args[0]);
  }
  // The returned line carries its own newline, and for -nmodel it is just the line that names the
  // option.
  EXPECT_EQ(UsageLine("-t"), "-t 4                  # set multithreading: default=1\n");
  EXPECT_EQ(UsageLine("-nmodel"), "-nmodel LIF           # neuron model:\n");
}

TEST(CommandLineTest, HelpAndTheWordThatIsNoOption) {
  bool ok = false;
  EXPECT_TRUE(Read({"-t", "2", "-h"}, &ok).HelpOn);
  EXPECT_TRUE(ok);
  // ok is still true from the call before, so the next check needs this reading to overwrite it.
  // The word reported is the unknown option, not the 5 after it.
  const CommandLine cl = Read({"-udfseed", "5"}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(cl.BadWord, "-udfseed");
}

}  // namespace
