// The daemon over real loopback sockets: the server runs on its own thread (hence
// "Thread" in the names), a plain socket client checks the bytes it sends back.
#include <gtest/gtest.h>

#include "input/Parser.h"
#include "core/Interrupt.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "daemon/NetSimLEGWorm.h"
#include "unit/daemon/DaemonFixture.h"

using namespace daemontest;
namespace fs = std::filesystem;

namespace {

const std::string SpikesHeaderReply =
    Blk("TotalSteps:0 ") + Blk("WormID:1 ") + Blk("NeuronID:2 ") + Blk("END_DATA_HEADER", 16);

// What FILE_READ sends for a file: 14-byte pieces in a 16-byte buffer that keeps what
// longer pieces left; an empty file sends one empty piece.
std::string FileReadReply(const std::string& text) {
  std::string out;
  char buf[16] = {};
  size_t pos = 0;
  for (;;) {
    const size_t len = std::min<size_t>(14, text.size() - pos);
    text.copy(buf, len, pos);
    buf[len] = '\0';
    out.append(buf, 16);
    pos += len;
    if (pos == text.size()) break;
  }
  return out + Blk("END_FILE_READ", 14);
}

TEST(DaemonThread, ThreadTypicalExchangeBytes) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  d.Write("net.pro", TwoNeuronPro);
  auto c = d.Connect();
  EXPECT_EQ(d.Ack, "Kelvra acknowledge!"s + '\0');

  c->Send(Msg({"ADD_WORM", "net.conf"}));
  EXPECT_EQ(c->Recv(32), Blk("WID=0 END_ADD_WORM"));
  c->Send(Msg({"DO_EVENTS", "net.pro", "0"}));
  EXPECT_EQ(c->Recv(14), Blk("END_DO_EVENTS", 14));

  c->Send(Msg({"DATA_READ", "Membrane_Potential_Header"}));
  EXPECT_EQ(c->Recv(7 * 32 + 16), Blk("TotalSteps:0 ") + Blk("WormID 0:1 ") + Blk("NeuronID 0:2 ") + Blk("Vm:3 ") +
                                      Blk("WormID 0:4 ") + Blk("NeuronID 1:5 ") + Blk("Vm:6 ") +
                                      Blk("END_DATA_HEADER", 16));
  c->Send(Msg({"DATA_READ", "Spikes_Header"}));
  EXPECT_EQ(c->Recv(SpikesHeaderReply.size()), SpikesHeaderReply);
  c->Send(Msg({"DATA_READ", "Spikes"}));  // nothing has fired before any step
  EXPECT_EQ(c->Recv(14), Blk("END_DATA_READ", 14));

  // Each iteration: the step counter, the potentials before the step, then the step.
  c->Send(Msg({"DATA_READ", "Membrane_Potential_Cont", "2"}));
  EXPECT_EQ(c->Recv(6 * 32 + 14), Blk("0 ") + Blk("0 0 -0.070000 ") + Blk("0 1 -0.070000 ") + Blk("1 ") +
                                      Blk("0 0 -0.069880 ") + Blk("0 1 -0.070000 ") + Blk("END_DATA_READ", 14));
  c->Send(Msg({"DATA_READ", "Membrane_Potential"}));
  EXPECT_EQ(c->Recv(3 * 32 + 14), Blk("2 ") + Blk("0 0 -0.069761 ") + Blk("0 1 -0.070000 ") + Blk("END_DATA_READ", 14));

  // A fires after a few hundred steps of its constant current; B not yet.
  c->Send(Msg({"DATA_READ", "Spikes_Cont", "600"}));
  std::string spikes;
  for (std::string b = c->Recv(14); b.size() == 14 && b != Blk("END_DATA_READ", 14); b = c->Recv(14))
    spikes += b + c->Recv(18);
  ASSERT_FALSE(spikes.empty());
  int step = -1, worm = -1, neuron = -1;
  ASSERT_EQ(std::sscanf(spikes.c_str(), "%d %d %d ", &step, &worm, &neuron), 3);
  EXPECT_GT(step, 2);
  EXPECT_EQ(worm, 0);
  EXPECT_EQ(neuron, 0);
  EXPECT_EQ(spikes.substr(0, 32), Blk(std::to_string(step) + " 0 0 "));

  c->Send(Msg({"DEL_WORM", "0"}));
  EXPECT_EQ(c->Recv(32), Blk("WID=0 END_DEL_WORM"));
  c->Send(Msg({"END_CLIENT"}));
  EXPECT_TRUE(c->ClosedByServer());
  d.Stop();

  EXPECT_TRUE(fs::exists(d.Work / "WormID0.log"));
  EXPECT_FALSE(fs::exists(d.Work / "network.log"));
  const std::string con = d.Console.str();
  EXPECT_NE(con.find("command 0:ADD_WORM, rev=9\nconf file name:net.conf, rev=9, worms:0\n"), std::string::npos) << con;
  EXPECT_NE(con.find("pro file name:net.pro, rev=8\nDo events WID:0, rev=2\n"), std::string::npos) << con;
  EXPECT_NE(con.find("Data type:Membrane_Potential_Cont, rev=24\nrepeat times:2, rev=2\n"), std::string::npos);
  EXPECT_NE(con.find("DelWorm WID:0, rev=2\n"), std::string::npos);
}

TEST(DaemonThread, ThreadIdentifiersNeverReusedAndBadIdentifiersKeepServing) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  auto c = d.Connect();
  const std::string add = Msg({"ADD_WORM", "net.conf"});
  c->Send(add + add);
  EXPECT_EQ(c->Recv(64), Blk("WID=0 END_ADD_WORM") + Blk("WID=1 END_ADD_WORM"));
  c->Send(Msg({"DEL_WORM", "0"}));
  EXPECT_EQ(c->Recv(32), Blk("WID=0 END_DEL_WORM"));
  c->Send(add);
  EXPECT_EQ(c->Recv(32), Blk("WID=2 END_ADD_WORM"));
  // Missing, negative and non-numeric identifiers change nothing; the reply still comes.
  c->Send(Msg({"DEL_WORM", "7", "DEL_WORM", "-3", "DEL_WORM", "abc", "DEL_WORM", "1x"}));
  EXPECT_EQ(c->Recv(128), Blk("WID=7 END_DEL_WORM") + Blk("WID=-3 END_DEL_WORM") + Blk("WID=-1 END_DEL_WORM") +
                              Blk("WID=-1 END_DEL_WORM"));
  c->Send(Msg({"DO_EVENTS", "net.pro", "zz", "NO_SUCH_COMMAND", "DATA_READ", "No_Such_Type"}));
  EXPECT_EQ(c->Recv(14), Blk("END_DO_EVENTS", 14));
  // Worms 1 and 2 are left, in slot order.
  c->Send(Msg({"DATA_READ", "Membrane_Potential"}));
  EXPECT_EQ(c->Recv(5 * 32 + 14), Blk("0 ") + Blk("1 0 -0.070000 ") + Blk("1 1 -0.070000 ") + Blk("2 0 -0.070000 ") +
                                      Blk("2 1 -0.070000 ") + Blk("END_DATA_READ", 14));
  c->Close();
  d.Stop();
  for (const char* log : {"WormID0.log", "WormID1.log", "WormID2.log"}) EXPECT_TRUE(fs::exists(d.Work / log)) << log;
  EXPECT_NE(d.Console.str().find("'abc' is not a worm identifier"), std::string::npos);
}

TEST(DaemonThread, ThreadWormStepStaysWithoutLiveWorm) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  auto c = d.Connect();
  c->Send(Msg({"DATA_READ", "Membrane_Potential_Cont", "3"}));
  EXPECT_EQ(c->Recv(3 * 32 + 14), Blk("0 ") + Blk("0 ") + Blk("0 ") + Blk("END_DATA_READ", 14));
  c->Send(Msg({"DATA_READ", "Spikes_Cont", "0"}));
  EXPECT_EQ(c->Recv(14), Blk("END_DATA_READ", 14));
  // One worm steps the counter; once it is gone the counter stays where it was.
  c->Send(Msg({"ADD_WORM", "net.conf", "DATA_READ", "Spikes_Cont", "4", "DEL_WORM", "0"}));
  EXPECT_EQ(c->Recv(32 + 14 + 32), Blk("WID=0 END_ADD_WORM") + Blk("END_DATA_READ", 14) + Blk("WID=0 END_DEL_WORM"));
  c->Send(Msg({"DATA_READ", "Membrane_Potential_Cont", "2"}));
  EXPECT_EQ(c->Recv(2 * 32 + 14), Blk("4 ") + Blk("4 ") + Blk("END_DATA_READ", 14));
}

TEST(DaemonThread, ThreadFileSendThenReadRoundTrip) {
  DaemonThread d;
  auto c = d.Connect();
  const std::string text = "line one of the file\nline two, a little longer than the rest\n% 14 chars!!\n";
  std::string chunks;
  for (size_t at = 0; at < text.size(); at += 31) chunks += text.substr(at, 31) + '\0';
  c->Send(Msg({"FILE_SEND", "copy.txt"}) + chunks + Msg({"END_FILE_SEND"}));
  c->Send(Msg({"FILE_READ", "copy.txt"}));
  const std::string expected = FileReadReply(text);
  EXPECT_EQ(c->Recv(expected.size()), expected);
  EXPECT_EQ(testsupport::ReadFile((d.Work / "copy.txt").string()), text);

  // 16-byte chunks; the second piece keeps bytes of the first behind its zero.
  c->Send(Msg({"FILE_WRITE", "small.txt", "fifteen bytes o", "f text", "END_FILE_WRITE"}));
  c->Send(Msg({"FILE_READ", "small.txt"}));
  EXPECT_EQ(c->Recv(46), "fifteen bytes \0\0of text\0bytes \0\0"s + Blk("END_FILE_READ", 14));
  EXPECT_EQ(c->Recv(0), FileReadReply("fifteen bytes of text").substr(46));
  // An empty file: one empty piece.
  c->Send(Msg({"FILE_SEND", "empty.txt", "END_FILE_SEND", "FILE_READ", "empty.txt"}));
  EXPECT_EQ(c->Recv(30), Blk("", 16) + Blk("END_FILE_READ", 14));
  // A file that cannot be opened: no reply at all, the next request is served.
  c->Send(Msg({"FILE_READ", "missing.txt", "DATA_READ", "Spikes_Header"}));
  EXPECT_EQ(c->Recv(SpikesHeaderReply.size()), SpikesHeaderReply);
}

TEST(DaemonThread, ThreadMessagesSplitMergedAndPadded) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  auto c = d.Connect();
  // One command over two TCP segments.
  c->Send("ADD_");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c->Send("WORM"s + '\0' + "net.");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c->Send("conf"s + '\0');
  EXPECT_EQ(c->Recv(32), Blk("WID=0 END_ADD_WORM"));
  // Two requests in one segment.
  c->Send(Msg({"DEL_WORM", "5", "DATA_READ", "Spikes_Header"}));
  EXPECT_EQ(c->Recv(32 + SpikesHeaderReply.size()), Blk("WID=5 END_DEL_WORM") + SpikesHeaderReply);
  // A client that pads every message to a 32-byte block.
  c->Send(Blk("DEL_WORM") + Blk("6") + Blk("DATA_READ") + Blk("Spikes"));
  EXPECT_EQ(c->Recv(32 + 14), Blk("WID=6 END_DEL_WORM") + Blk("END_DATA_READ", 14));
  // A command glued to other bytes is not a command.
  c->Send("END_CLIENTX"s + '\0' + Msg({"DEL_WORM", "8"}));
  EXPECT_EQ(c->Recv(32), Blk("WID=8 END_DEL_WORM"));
  // Once the client has sent a zero byte, its zero bytes alone end messages: a pause
  // inside a message, or between padded blocks, splits nothing.
  struct Split {
    std::string First, Rest, Reply;
  };
  const Split splits[] = {{"DEL_", "WORM"s + '\0' + "12" + '\0', "WID=12"},
                          {"DEL_WORM"s + '\0' + "1", "3"s + '\0', "WID=13"},
                          {Blk("DEL_WORM"), Blk("14"), "WID=14"}};
  for (const Split& sp : splits) {
    c->Send(sp.First);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    c->Send(sp.Rest);
    EXPECT_EQ(c->Recv(32), Blk(sp.Reply + " END_DEL_WORM")) << sp.Reply;
  }
  // An empty message is a message: no identifier, and no file name (the text is dropped).
  c->Send("DEL_WORM"s + '\0' + '\0');
  EXPECT_EQ(c->Recv(32), Blk("WID=-1 END_DEL_WORM"));
  c->Send(Msg({"FILE_SEND", "", "text", "END_FILE_SEND", "DEL_WORM", "", "DATA_READ", "Spikes_Header"}));
  EXPECT_EQ(c->Recv(32 + SpikesHeaderReply.size()), Blk("WID=-1 END_DEL_WORM") + SpikesHeaderReply);
  c->Close();
  d.Stop();
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(d.Work)) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"net.conf", "WormID0.log"}));
  EXPECT_NE(d.Console.str().find("write file name:, rev=1\n"), std::string::npos) << d.Console.str();
}

// A client that has never sent a zero byte, and waits for the reply to each message it
// sent alone, is understood by its pauses.
TEST(DaemonThread, ThreadMessagesWithoutZeroBytesEndAtAPause) {
  DaemonThread d;
  auto c = d.Connect();
  c->Send("DEL_WORM");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  c->Send("9");
  EXPECT_EQ(c->Recv(32), Blk("WID=9 END_DEL_WORM"));
}

TEST(DaemonThread, ThreadNamesOutsideTheWorkingDirectoryRefused) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  d.Write("net.pro", TwoNeuronPro);
  {
    std::ofstream secret(d.Root.Path() / "secret.txt");
    secret << "outside";
  }
  fs::create_directory(d.Work / "sub");
  fs::create_directory_symlink(d.Root.Path(), d.Work / "up");
  fs::create_symlink(d.Root.Path() / "secret.txt", d.Work / "secret-link");
  fs::create_symlink(d.Root.Path() / "planted.txt", d.Work / "dangling");
  auto c = d.Connect();

  // Names of at most 31 bytes, as messages carry.
  const std::string reads[] = {"/etc/passwd", "../secret.txt", "sub/../../secret.txt", "up/secret.txt", "secret-link"};
  for (const std::string& name : reads) {
    c->Send(Msg({"FILE_READ", name, "DATA_READ", "Spikes_Header"}));
    EXPECT_EQ(c->Recv(SpikesHeaderReply.size()), SpikesHeaderReply) << name;
  }
  const std::string writes[] = {"../planted.txt", "up/planted.txt", "dangling", "secret-link"};
  for (const std::string& name : writes) c->Send(Msg({"FILE_SEND", name, "planted", "END_FILE_SEND"}));
  // A worm from a refused name is built as from an unreadable file: no neurons.
  c->Send(Msg({"ADD_WORM", "../work/net.conf", "DATA_READ", "Membrane_Potential_Header"}));
  EXPECT_EQ(c->Recv(32 + 32 + 16), Blk("WID=0 END_ADD_WORM") + Blk("TotalSteps:0 ") + Blk("END_DATA_HEADER", 16));
  // A protocol from outside applies nothing to a real worm.
  c->Send(Msg({"ADD_WORM", "net.conf", "DO_EVENTS", "../work/net.pro", "1"}));
  EXPECT_EQ(c->Recv(32 + 14), Blk("WID=1 END_ADD_WORM") + Blk("END_DO_EVENTS", 14));
  c->Send(Msg({"DATA_READ", "Membrane_Potential_Cont", "2"}));
  EXPECT_EQ(c->Recv(6 * 32 + 14), Blk("0 ") + Blk("1 0 -0.070000 ") + Blk("1 1 -0.070000 ") + Blk("1 ") +
                                      Blk("1 0 -0.070000 ") + Blk("1 1 -0.070000 ") + Blk("END_DATA_READ", 14));
  // Files inside, also through a folder, stay usable.
  c->Send(Msg({"FILE_SEND", "sub/inside.txt", "ok", "END_FILE_SEND", "FILE_READ", "sub/./inside.txt"}));
  EXPECT_EQ(c->Recv(30), FileReadReply("ok"));
  c->Close();
  d.Stop();

  EXPECT_EQ(testsupport::ReadFile((d.Root.Path() / "secret.txt").string()), "outside");
  EXPECT_FALSE(fs::exists(d.Root.Path() / "planted.txt"));
  const std::string con = d.Console.str();
  EXPECT_NE(con.find("refused file name:../secret.txt: a \"..\" component"), std::string::npos) << con;
  EXPECT_NE(con.find("refused file name:/etc/passwd: an absolute name"), std::string::npos);
  EXPECT_NE(con.find("refused file name:../work/net.conf: a \"..\" component"), std::string::npos);
  EXPECT_NE(con.find("refused file name:up/secret.txt: a symbolic link leads outside"), std::string::npos);
  EXPECT_NE(con.find("refused file name:dangling: a symbolic link leads outside"), std::string::npos);
}

TEST(DaemonThread, ThreadVanishingClientsLeaveTheServerServing) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  {
    auto gone = d.Connect();  // leaves in the middle of a request
    gone->Send(Msg({"ADD_WORM"}));
  }
  {
    auto gone = d.Connect();  // leaves in the middle of an upload, mid-chunk
    gone->Send(Msg({"FILE_SEND", "part.txt", "first ", "second "}) + "thi");
  }
  {
    auto reset = d.Connect();  // aborts the connection (RST): the receive fails
    reset->Send(Msg({"DEL_WORM"}));
    const linger abort{1, 0};
    setsockopt(reset->Fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  auto c = d.Connect();
  EXPECT_EQ(d.Ack, "Kelvra acknowledge!"s + '\0');
  c->Send(Msg({"ADD_WORM", "net.conf"}));
  EXPECT_EQ(c->Recv(32), Blk("WID=0 END_ADD_WORM"));
  c->Close();
  {
    auto gone = d.Connect();  // leaves while a long reply is being sent
    gone->Send(Msg({"DATA_READ", "Membrane_Potential_Cont", "1000000"}));
    gone->Recv(1000);
  }
  auto last = d.Connect();
  EXPECT_EQ(d.Ack, "Kelvra acknowledge!"s + '\0');
  last->Send(Msg({"DATA_READ", "Membrane_Potential"}));
  const std::string step = last->Recv(32);
  ASSERT_EQ(step.size(), 32u);
  EXPECT_LT(std::stoi(step), 1000000);  // the stepping stopped with the client
  last->Close();
  d.Stop();
  EXPECT_EQ(testsupport::ReadFile((d.Work / "part.txt").string()), "first second thi");
  EXPECT_NE(d.Console.str().find("DEL_WORM, rev=9\n\nclient has some errors!\n"), std::string::npos) << d.Console.str();
}

// The potentials read over the socket are those of the same network, seed and events
// stepped in this process: with EqsOne for a daemon started with -literal, with the
// model's event-driven step otherwise.
TEST(DaemonThread, ThreadPotentialsEqualInProcessStepping) {
  for (bool literal : {true, false}) {
  const std::string conf =
      liftest::Population("E", 30,
                          "RefactoryPeriod=2\nReceptor: AMPA\nTau=2\nRevPot=0\nFreqExt=2400\nMeanExtEff=2.1\n"
                          "MeanExtCon=1\nEndReceptor\nReceptor: GABA\nTau=5\nRevPot=-70\nFreqExt=0\nEndReceptor\n" +
                              liftest::Target("E", "AMPA", 0.3, 0.5) + liftest::Target("I", "AMPA", 0.3, 0.5)) +
      liftest::Population("I", 10,
                          "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=1000\nMeanExtEff=1.6\nMeanExtCon=1\nEndReceptor\n"
                          "Receptor: GABA\nTau=5\nRevPot=-70\nFreqExt=0\nEndReceptor\n" +
                              liftest::Target("E", "GABA", 0.5, 2.0));
  const std::string pro =
      "EventTime 1\nType=ChangeMembraneNoise\nPopulation: I\nGaussMean=0.1\nGaussSTD=0.2\nEndEvent\n"
      "EventTime 2\nType=ChangeExtFreq\nPopulation: E\nReceptor: AMPA\nFreqExt=3000\nEndEvent\n";
  constexpr int Iterations = 200;
  DaemonThread d([literal](NetSimLEGWorm& daemon) { daemon.Literal = literal; });
  d.Write("bal.conf", conf);
  d.Write("bal.pro", pro);
  auto c = d.Connect();
  c->Send(Msg({"ADD_WORM", "bal.conf", "DO_EVENTS", "bal.pro", "0"}));
  EXPECT_EQ(c->Recv(32 + 14), Blk("WID=0 END_ADD_WORM") + Blk("END_DO_EVENTS", 14));
  c->Send(Msg({"DATA_READ", "Membrane_Potential_Cont", std::to_string(Iterations)}));
  const std::string got = c->Recv(Iterations * 41 * 32 + 14);
  c->Close();
  d.Stop();

  NetSimGnl2 ref;
  ref.ModelFlags = ModelFlag::LifModel;
  ref.Dt = 0.1f;
  ref.Literal = literal;
  ref.Reporter.Quiet = true;
  Parser input;
  input.CSta("bal.conf", 0.1f);
  input.parse("bal.conf", ref.Dt);
  input.Seeds = {d.Daemon.Worms[0]->RepSeeds[0]};
  input.DefMacro("bal.pro");
  input.parse("bal.pro", ref.Events, ref.Outputs);
  ref.Config = input.TakeConfig();
  ref.SetPp(1, 0);
  if (literal)
    ref.VarInit();
  else
    ref.RepeatInit();
  ASSERT_EQ(ref.Events.size(), 2u);
  for (const TmEvt& e : ref.Events) ref.ApplyEvent(e);
  std::string expected;
  int spikes = 0;
  for (int it = 0; it < Iterations; ++it) {
    expected += Blk(std::to_string(it) + " ");
    for (uint32_t i = 0; i < ref.NeuNum; ++i) {
      char b[32] = {};
      std::snprintf(b, sizeof b, "0 %u %f ", i, 0.001 * static_cast<double>(ref.MemVar.Vm[i]));
      expected.append(b, 32);
    }
    if (literal) {
      ref.EqsOne(ref.ModelFlags);
    } else {
      ref.StepModel();
      ++ref.StepCount;
    }
    for (uint32_t i = 0; i < ref.NeuNum; ++i) spikes += (ref.MemVar.Flags[i] & SpkBit::SpiFlag) != 0;
  }
  expected += Blk("END_DATA_READ", 14);
  EXPECT_GT(spikes, 0) << literal;  // the network is not silent
  EXPECT_EQ(got, expected) << literal;
  }
}

TEST(DaemonWorms, FailedBuildAddsNoWorm) {
  liftest::QuietCout quiet;
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  // More neurons than one network can number.
  dir.Write("huge.conf", liftest::Population("P", 2000000000) + liftest::Population("Q", 2000000000) +
                             liftest::Population("R", 2000000000));
  dir.Write("ok.conf", TwoNeuronConf);
  dir.Write("bad.conf", "NeuralPopulation: A\nN=-1\nEndNeuralPopulation\n");
  NetSimLEGWorm daemon;
  std::ostringstream con;
  daemon.Con = &con;
  EXPECT_EQ(daemon.AddWorm("huge.conf", 1), -1);
  EXPECT_TRUE(daemon.Worms.empty());
  EXPECT_NE(con.str().find("could not be built"), std::string::npos);
  // A value no network can mean anything with fails too, and says where.
  testing::internal::CaptureStderr();
  EXPECT_EQ(daemon.AddWorm("bad.conf", 1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(con.str().find("could not be built: bad.conf:2: N=-1: a count must be"), std::string::npos) << con.str();
  EXPECT_EQ(daemon.AddWorm("ok.conf", 1), 0);
  ASSERT_EQ(daemon.Worms.size(), 1u);
  EXPECT_TRUE(fs::exists(dir.Path() / "WormID0.log"));
  EXPECT_FALSE(fs::exists(dir.Path() / "WormID1.log"));
  daemon.RunWorm(0);  // no step, but the counter moves
  EXPECT_EQ(daemon.WormStep, 1);
}

// Events take effect at once whatever their time; a noise event with both values 0
// switches the noise off; only the target population changes.
TEST(DaemonWorms, DoEvtAppliesEveryEventAtOnce) {
  liftest::QuietCout quiet;
  testsupport::TempDir dir;
  testsupport::ChangeDir cd(dir.Path());
  dir.Write("net.conf", TwoNeuronConf);
  dir.Write("on.pro",
            "EventTime 5000\nType=ChangeExtFreq\nPopulation: B\nReceptor: AMPA\nFreqExt=300\nEndEvent\n"
            "EventTime 9000\nType=ChangeMembraneNoise\nPopulation: A\nGaussMean=0.2\nGaussSTD=0.3\nEndEvent\n");
  dir.Write("off.pro", "EventTime 1\nType=ChangeMembraneNoise\nPopulation: A\nGaussMean=0\nGaussSTD=0\nEndEvent\n");
  NetSimLEGWorm daemon;
  daemon.AddWorm("net.conf", 1);
  const NetSimGnl2& w = *daemon.Worms[0];
  daemon.DoEvt("on.pro", 0);
  EXPECT_FLOAT_EQ(w.Ext.ExtRate[ExtKind::AMPA][1], 300.0f * 0.1f * 0.001f);
  EXPECT_EQ(w.Ext.ExtRate[ExtKind::AMPA][0], 0.0f);
  EXPECT_TRUE(w.MemVar.Flags[0] & SpkBit::NoiseOn);
  EXPECT_FALSE(w.MemVar.Flags[1] & SpkBit::NoiseOn);
  EXPECT_FLOAT_EQ(w.Ext.NoiseStddev[0], 0.3f);
  daemon.DoEvt("off.pro", 0);
  EXPECT_FALSE(w.MemVar.Flags[0] & SpkBit::NoiseOn);
  EXPECT_EQ(w.Events.size(), 1u);  // the protocol's events replace the earlier ones
  daemon.DoEvt("on.pro", 5);       // no such worm: nothing happens
}

// Over the socket a failed build answers "no worm"; the next worm takes the identifier.
TEST(DaemonThread, ThreadFailedBuildRepliesNoWorm) {
  DaemonThread d;
  d.Write("bad.conf", "NeuralPopulation: A\nN=-1\nEndNeuralPopulation\n");
  d.Write("net.conf", TwoNeuronConf);
  auto c = d.Connect();
  testing::internal::CaptureStderr();
  c->Send(Msg({"ADD_WORM", "bad.conf", "ADD_WORM", "net.conf"}));
  EXPECT_EQ(c->Recv(64), Blk("WID=-1 END_ADD_WORM") + Blk("WID=0 END_ADD_WORM"));
  c->Close();
  d.Stop();
  testing::internal::GetCapturedStderr();
}

// A client that sends nothing, within a request or between requests, is dropped after
// the idle time, and the client waiting behind it is served.
TEST(DaemonThread, ThreadIdleClientDroppedAndNextServed) {
  DaemonThread d([](NetSimLEGWorm& daemon) { daemon.IdleSeconds = 0.5; });
  auto idle = d.Connect();
  TestClient next(d.Port);  // waits in the listen queue
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle->ClosedByServer());
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(waited, 0.4);
  EXPECT_LT(waited, 3.0);
  EXPECT_EQ(next.Recv(20), "Kelvra acknowledge!"s + '\0');
  next.Send(Msg({"DEL_WORM", "3"}));
  EXPECT_EQ(next.Recv(32), Blk("WID=3 END_DEL_WORM"));
  next.Send(Msg({"ADD_WORM"}));  // and then nothing
  EXPECT_TRUE(next.ClosedByServer());
  auto last = d.Connect();
  EXPECT_EQ(d.Ack, "Kelvra acknowledge!"s + '\0');
  for (TestClient* c : {idle.get(), &next, last.get()}) c->Close();  // a server that waits on is freed
  d.Stop();
  const std::string con = d.Console.str();
  EXPECT_NE(con.find("client sent nothing for 0.5 s: connection closed\ncommand 0:DEL_WORM"), std::string::npos) << con;
  EXPECT_NE(con.find("command 1:ADD_WORM, rev=9\n\nclient sent nothing for 0.5 s"), std::string::npos) << con;
}

// A client that asks for a long reply and reads none of it is dropped once a send has
// waited the idle time.
TEST(DaemonThread, ThreadClientNotReadingDropped) {
  DaemonThread d([](NetSimLEGWorm& daemon) { daemon.IdleSeconds = 0.5; });
  d.Write("net.conf", TwoNeuronConf);
  auto deaf = d.Connect();
  deaf->Send(Msg({"ADD_WORM", "net.conf", "DATA_READ", "Membrane_Potential_Cont", "2000000000"}));
  TestClient next(d.Port);
  EXPECT_EQ(next.Recv(20), "Kelvra acknowledge!"s + '\0');
  next.Send(Msg({"DATA_READ", "Spikes"}));
  EXPECT_EQ(next.Recv(14), Blk("END_DATA_READ", 14));
  next.Close();
  deaf->Close();  // a server that waits on is freed
  d.Stop();
  EXPECT_LT(d.Daemon.WormStep, 100000000);
  EXPECT_NE(d.Console.str().find("client read no reply for 0.5 s: connection closed"), std::string::npos)
      << d.Console.str();
}

// A client that leaves during a long request whose records are rare (a quiet network's
// spikes: nothing is sent that could fail) ends the request.
TEST(DaemonThread, ThreadVanishedClientEndsLongSpikesCont) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);  // no input: no spike ever
  {
    auto gone = d.Connect();
    gone->Send(Msg({"ADD_WORM", "net.conf", "DATA_READ", "Spikes_Cont", "2000000000"}));
    EXPECT_EQ(gone->Recv(32), Blk("WID=0 END_ADD_WORM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto next = d.Connect();
  if (d.Ack.empty()) {  // still stepping after the 5 s of the receive timeout: stop it, fail fast
    Interrupt::Request(SIGTERM);
    d.Stop();
    Interrupt::Reset();
    FAIL() << "the server did not notice the vanished client";
  }
  next->Send(Msg({"DATA_READ", "Membrane_Potential"}));
  const std::string step = next->Recv(32);
  ASSERT_EQ(step.size(), 32u);
  EXPECT_LT(std::stoll(step), 1000000000);
  next->Close();
  d.Stop();
  EXPECT_NE(d.Console.str().find("stepping ended after "), std::string::npos) << d.Console.str();
}

// The step counter never wraps: a request ends where it would, and says so. A stop
// signal ends a long request after its step, with its terminator, and the server after it.
TEST(DaemonThread, ThreadContBoundedByCounterAndStop) {
  DaemonThread d([](NetSimLEGWorm& daemon) { daemon.WormStep = INT32_MAX - 2; });
  d.Write("net.conf", TwoNeuronConf);
  auto c = d.Connect();
  c->Send(Msg({"ADD_WORM", "net.conf", "DATA_READ", "Spikes_Cont", "5", "DATA_READ", "Membrane_Potential"}));
  EXPECT_EQ(c->Recv(32 + 14 + 32), Blk("WID=0 END_ADD_WORM") + Blk("END_DATA_READ", 14) + Blk("2147483647 "));
  c->Recv(2 * 32 + 14);
  EXPECT_NE(d.Console.str().find("repeat times cut to 2: the step counter ends at 2147483647"), std::string::npos);

  c->Close();
  d.Stop();

  DaemonThread s;
  s.Write("net.conf", TwoNeuronConf);
  c = s.Connect();
  c->Send(Msg({"ADD_WORM", "net.conf", "DATA_READ", "Spikes_Cont", "2000000000", "DEL_WORM", "0"}));
  EXPECT_EQ(c->Recv(32), Blk("WID=0 END_ADD_WORM"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Interrupt::Request(SIGTERM);
  EXPECT_EQ(c->Recv(14), Blk("END_DATA_READ", 14));
  EXPECT_TRUE(c->ClosedByServer());  // the DEL_WORM after it is not served
  s.Server.join();                   // Serve returned by itself
  Interrupt::Reset();
  EXPECT_NE(s.Daemon.Worms[0], nullptr);
  EXPECT_GT(s.Daemon.WormStep, 0);
}

// The worm's own log is confined too: a symbolic or hard link planted under its name is
// never written through, and no half-written log is left behind.
TEST(DaemonThread, ThreadPlantedLinkWormLogRefused) {
  DaemonThread d;
  d.Write("net.conf", TwoNeuronConf);
  for (const char* victim : {"victim.txt", "victim2.txt"}) std::ofstream(d.Root.Path() / victim) << "victim";
  fs::create_symlink(d.Root.Path() / "victim.txt", d.Work / "WormID0.log");
  fs::create_hard_link(d.Root.Path() / "victim2.txt", d.Work / "WormID1.log");
  fs::create_directory(d.Work / "WormID2.log");
  auto c = d.Connect();
  const std::string add = Msg({"ADD_WORM", "net.conf"});
  c->Send(add + add + add + add);
  EXPECT_EQ(c->Recv(128), Blk("WID=0 END_ADD_WORM") + Blk("WID=1 END_ADD_WORM") + Blk("WID=2 END_ADD_WORM") +
                              Blk("WID=3 END_ADD_WORM"));
  c->Close();
  d.Stop();
  EXPECT_EQ(testsupport::ReadFile((d.Root.Path() / "victim.txt").string()), "victim");
  EXPECT_EQ(testsupport::ReadFile((d.Root.Path() / "victim2.txt").string()), "victim");
  EXPECT_TRUE(fs::is_symlink(d.Work / "WormID0.log"));
  // The hard link is replaced by the log, the folder stays; a plain name gets its log.
  EXPECT_NE(testsupport::ReadFile((d.Work / "WormID1.log").string()).find("total neurons"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(d.Work / "WormID2.log"));
  EXPECT_TRUE(fs::is_regular_file(d.Work / "WormID3.log"));
  for (const auto& e : fs::directory_iterator(d.Work))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();  // no temporary file left
  const std::string con = d.Console.str();
  EXPECT_NE(con.find("refused file name:WormID0.log: a symbolic link stands there"), std::string::npos) << con;
  EXPECT_NE(con.find("refused file name:WormID2.log: not a plain file stands there"), std::string::npos) << con;
}

}  // namespace
