// The built program, headless, end to end against a pseudo-terminal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program/program_fixture.h"
#include "support/files.h"
#include "support/mosquitto_broker_posix.h"
#include "support/mqtt_subscriber.h"
#include "support/socat_pair_posix.h"
#include "support/wait_for.h"

namespace scrivlet::test_support {
namespace {

constexpr const char* kHeader = R"(\r\n\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} )";

class ProgramTest : public ::testing::Test {
 protected:
  // Settings for a run on the test's pseudo-terminal.
  std::string Ini(const std::string& extra = "") {
    return "[General]\nCOMPort=1\nCOMSpeed=115200\nCOMDevice=" + line_.device_path() +
           "\nOutputFile=latest.txt\n" + extra;
  }
  std::unique_ptr<ChildProcess> Start(const Installation& inst, std::vector<std::string> args = {},
                                      const std::string& stderr_name = "stderr.txt") {
    args.insert(args.begin(), "--headless");
    return inst.Run(args, stderr_name);
  }
  // The log is opened after the port, so once it exists the port is open.
  static void WaitUntilCapturing(const Installation& inst, ChildProcess& program) {
    ASSERT_TRUE(WaitFor([&] {
      return std::filesystem::exists(inst.dir() + "Scrivlet.log") || !program.Running();
    }));
    ASSERT_TRUE(program.Running()) << Slurp(inst.dir() + "stderr.txt");
  }

  SocatPair line_;
};

TEST_F(ProgramTest, CapturesLatestLineAndLogWithHeaders) {
  Installation inst(Ini("LogTimeStamps=1\n"));
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);

  line_.Send("ST,GS,+0012.50kg\r\n");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "ST,GS,+0012.50kg"; }));
  line_.Send("ST,GS,+0013.00kg\r\nST,GS,+00");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "ST,GS,+0013.00kg"; }));

  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  // Every byte is in the log, each arrival behind a header counting what
  // came before it; the last bytes (under one block) were written out at exit.
  // A loaded machine may split a send into two reads, each with its header,
  // so the headers are checked by what they count, not by how many there are.
  const std::string log = Slurp(inst.dir() + "Scrivlet.log");
  const std::regex header(std::string(kHeader) + R"((\d+)\]\r\n)");
  std::string data;
  std::vector<long> counts;
  std::size_t at = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), header), end; it != end; ++it) {
    data += log.substr(at, static_cast<std::size_t>(it->position()) - at);
    counts.push_back(std::stol((*it)[1].str()));
    EXPECT_EQ(counts.back(), static_cast<long>(data.size())) << log;
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  data += log.substr(at);
  EXPECT_EQ(data, "ST,GS,+0012.50kg\r\nST,GS,+0013.00kg\r\nST,GS,+00");
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 0);  // the run's first arrival always gets one
  EXPECT_TRUE(std::find(counts.begin(), counts.end(), 18) != counts.end()) << log;
  EXPECT_TRUE(log.starts_with("\r\n[")) << log;
}

TEST_F(ProgramTest, EachTerminationSignalWritesOutTheLog) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    Installation inst(Ini());
    auto program = Start(inst);
    WaitUntilCapturing(inst, *program);
    line_.Send("partial\r");
    ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "partial"; }));
    program->Signal(signal_number);
    EXPECT_EQ(program->AwaitExitCode(), 0) << signal_number;
    EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "partial\r") << signal_number;
  }
}

// Started under nohup, the program survives the terminal closing: a signal
// ignored at start stays ignored; the others still end it cleanly.
TEST_F(ProgramTest, ASignalIgnoredAtStartStaysIgnored) {
  Installation inst(Ini());
  std::unique_ptr<ChildProcess> program;
  {
    struct IgnoreHangUp {
      struct sigaction saved {};
      IgnoreHangUp() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, &saved);
      }
      ~IgnoreHangUp() { ::sigaction(SIGHUP, &saved, nullptr); }
    } nohup;
    program = Start(inst);
  }
  WaitUntilCapturing(inst, *program);
  program->Signal(SIGHUP);
  line_.Send("still capturing\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "still capturing"; }));
  EXPECT_TRUE(program->Running());
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "still capturing\r");
}

TEST_F(ProgramTest, PortThatCannotOpenIsReportedAndEndsWithOne) {
  Installation inst("[General]\nCOMPort=0\n");
  auto program = Start(inst);
  EXPECT_EQ(program->AwaitExitCode(), 1);
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  EXPECT_NE(err.find("scrivlet: Cannot open the serial port (COM0)\n"), std::string::npos) << err;
  // The log is still opened, so a missing one is created, and stays empty.
  ASSERT_TRUE(std::filesystem::exists(inst.dir() + "Scrivlet.log"));
  EXPECT_EQ(std::filesystem::file_size(inst.dir() + "Scrivlet.log"), 0u);
}

TEST_F(ProgramTest, MissingDeviceNamesPathAndReason) {
  Installation inst("[General]\nCOMPort=-1\nCOMDevice=/dev/no-such-port\n");
  auto program = Start(inst);
  EXPECT_EQ(program->AwaitExitCode(), 1);
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  EXPECT_NE(err.find("/dev/no-such-port"), std::string::npos) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  EXPECT_NE(err.find("Cannot open the serial port (COM-1)"), std::string::npos) << err;
}

TEST_F(ProgramTest, SecondCopyEndsWithZeroAndLeavesFirstAlone) {
  Installation inst(Ini());
  auto first = Start(inst);
  WaitUntilCapturing(inst, *first);
  line_.Send("before\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "before"; }));

  EXPECT_EQ(inst.Run({"--headless", "a", "b"}, "stderr2.txt")->AwaitExitCode(), 0);
  EXPECT_TRUE(first->Running());
  // Nobody would see the hand-over headless: one line says it, with the pid.
  EXPECT_NE(Slurp(inst.dir() + "stderr2.txt")
                .find("a copy already runs for " + inst.dir() + "Scrivlet.ini (process " +
                      std::to_string(first->pid()) + ")"),
            std::string::npos)
      << Slurp(inst.dir() + "stderr2.txt");

  line_.Send("after\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "after"; }));
  first->Signal(SIGTERM);
  EXPECT_EQ(first->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "before\rafter\r");
}

// Runs the installation's program with `args` to its end; its standard
// output is returned through `out`.
int RunToEnd(const Installation& inst, const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{inst.exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.environment = inst.Environment();
  options.out = ChildOutput::ToFile(inst.dir() + "stdout.txt");
  options.err = ChildOutput::ToFile(inst.dir() + "stderr-request.txt");
  const int code = ChildProcess(argv, options).AwaitExitCode();
  if (out != nullptr) *out = Slurp(inst.dir() + "stdout.txt");
  return code;
}

// Several ports on one machine: each settings file named with --config is an
// instance of its own, asked with --status and ended with --quit; relative
// names in it are under its folder.
TEST_F(ProgramTest, EachSettingsFileRunsItsOwnCopyAndAnswersStatusAndQuit) {
  SocatPair second_line;
  Installation inst(Ini());
  std::filesystem::create_directories(inst.dir() + "scale2");
  WriteWholeFile(inst.dir() + "scale2/scale.ini",
                 "[General]\nCOMPort=2\nCOMSpeed=9600\nCOMDevice=" + second_line.device_path() +
                     "\nOutputFile=latest.txt\n");
  auto first = Start(inst);
  WaitUntilCapturing(inst, *first);
  auto second = Start(inst, {"--config", inst.dir() + "scale2/scale.ini"}, "stderr2.txt");
  ASSERT_TRUE(WaitFor([&] {
    return std::filesystem::exists(inst.dir() + "scale2/Scrivlet.log") || !second->Running();
  }));
  ASSERT_TRUE(second->Running()) << Slurp(inst.dir() + "stderr2.txt");

  second_line.Send("12.5 kg\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "scale2/latest.txt") == "12.5 kg"; }));
  std::string status;
  ASSERT_EQ(RunToEnd(inst, {"--config", inst.dir() + "scale2/scale.ini", "--status"}, &status), 0)
      << Slurp(inst.dir() + "stderr-request.txt");
  EXPECT_NE(status.find("port: COM2 (" + second_line.device_path() + ")"), std::string::npos)
      << status;
  EXPECT_NE(status.find("state: capturing"), std::string::npos) << status;
  EXPECT_NE(status.find("bytes this run: 8"), std::string::npos) << status;
  EXPECT_NE(status.find("capture log: " + inst.dir() + "scale2/Scrivlet.log"), std::string::npos)
      << status;

  ASSERT_EQ(RunToEnd(inst, {"--config", inst.dir() + "scale2/scale.ini", "--quit"}, nullptr), 0);
  EXPECT_EQ(second->AwaitExitCode(), 0);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(RunToEnd(inst, {"--config", inst.dir() + "scale2/scale.ini", "--status"}, nullptr), 4);
  ASSERT_EQ(RunToEnd(inst, {"--quit"}, nullptr), 0);
  EXPECT_EQ(first->AwaitExitCode(), 0);
  EXPECT_EQ(RunToEnd(inst, {"--quit"}, nullptr), 4);
  EXPECT_EQ(Slurp(inst.dir() + "scale2/Scrivlet.log"), "12.5 kg\r");
}

// A connection to the running copy's control socket, as any program of the
// same user could make one.
UniqueFd ConnectToControl(const Installation& inst) {
  std::string path;
  for (const auto& entry : std::filesystem::directory_iterator(inst.runtime_dir())) {
    if (entry.is_socket()) path = entry.path().string();
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (path.empty() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fd.Reset();
  }
  return fd;
}

// No client of the control socket holds capture up: one that sends a byte
// every 0.8 s and five that say nothing, beside a flood of lines. Each line
// reaches the latest-line file while they are connected, --status answers,
// and SIGTERM ends the program at once.
TEST_F(ProgramTest, NoControlClientHoldsCaptureUp) {
  Installation inst(Ini());
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);

  // The clients run in threads that end with the test, however it ends.
  std::atomic<bool> done = false;
  std::vector<std::jthread> clients;
  struct StopClients {
    std::atomic<bool>& done;
    ~StopClients() { done = true; }
  };
  clients.emplace_back([&] {
    while (!done) {
      UniqueFd fd = ConnectToControl(inst);
      // Dropped by the program: a new connection, as a stubborn client would.
      while (fd && !done) {
        if (::send(fd.get(), "x", 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  clients.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      line_.Send("flood " + std::to_string(i) + "\r");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const StopClients stop{done};
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(ConnectToControl(inst));
  for (const UniqueFd& fd : idle) ASSERT_TRUE(fd);

  using Clock = std::chrono::steady_clock;
  Clock::duration worst{};
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string mark = "mark " + std::to_string(i);
    const auto sent = Clock::now();
    line_.Send(mark + "\r");
    ASSERT_TRUE(WaitFor(
        [&] { return Slurp(inst.dir() + "Scrivlet.log").find(mark) != std::string::npos; }));
    worst = std::max(worst, Clock::now() - sent);
  }
  std::cout << "worst line delay with a slow and five idle control clients: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms\n";
  // A stall would be seconds (a client's pace times the bytes it sends).
  EXPECT_LT(worst, std::chrono::milliseconds(700));

  std::string status;
  EXPECT_EQ(RunToEnd(inst, {"--status"}, &status), 0) << Slurp(inst.dir() + "stderr-request.txt");
  EXPECT_NE(status.find("state: capturing"), std::string::npos) << status;

  program->Signal(SIGTERM);
  EXPECT_TRUE(program->Wait(std::chrono::milliseconds(1500))) << "SIGTERM was held up";
  EXPECT_EQ(program->AwaitExitCode(), 0);
  // The copy took its lock and socket with it.
  EXPECT_TRUE(std::filesystem::is_empty(inst.runtime_dir()));
}

// Two installations of one user share the guard (the title names it): the
// second says which copy runs, with that copy's settings file.
TEST_F(ProgramTest, SecondStartNamesTheRunningCopysSettings) {
  Installation a(Ini());
  Installation b(Ini());
  auto first = Start(a);
  WaitUntilCapturing(a, *first);
  EXPECT_EQ(b.Run({"--headless"}, a.Environment(), "stderr2.txt")->AwaitExitCode(), 0);
  const std::string said = Slurp(b.dir() + "stderr2.txt");
  EXPECT_NE(said.find("a copy already runs for " + a.dir() + "Scrivlet.ini (process " +
                      std::to_string(first->pid()) + "); this one ends"),
            std::string::npos)
      << said;
  first->Signal(SIGTERM);
  EXPECT_EQ(first->AwaitExitCode(), 0);
}

// A link to the settings file keeps relative names in its own folder (the
// service's instance directory), while the file it leads to names the
// instance: asked by the target's path, or by a hard link's, it is one copy.
TEST_F(ProgramTest, LinksToTheSettingsFileAreOneInstanceAndKeepTheirFolder) {
  Installation inst(Ini());
  std::filesystem::create_directories(inst.dir() + "etc");
  std::filesystem::create_directories(inst.dir() + "state");
  WriteWholeFile(inst.dir() + "etc/scale.ini", Ini());
  std::filesystem::create_symlink(inst.dir() + "etc/scale.ini", inst.dir() + "state/scale.ini");
  std::filesystem::create_hard_link(inst.dir() + "etc/scale.ini", inst.dir() + "hard.ini");

  auto program = Start(inst, {"--config", inst.dir() + "state/scale.ini"});
  ASSERT_TRUE(WaitFor([&] {
    return std::filesystem::exists(inst.dir() + "state/Scrivlet.log") || !program->Running();
  })) << Slurp(inst.dir() + "stderr.txt");
  ASSERT_TRUE(program->Running()) << Slurp(inst.dir() + "stderr.txt");
  EXPECT_FALSE(std::filesystem::exists(inst.dir() + "etc/Scrivlet.log"));

  for (const std::string other : {"etc/scale.ini", "hard.ini"}) {
    EXPECT_EQ(Start(inst, {"--config", inst.dir() + other}, "stderr2.txt")->AwaitExitCode(), 0);
    const std::string said = Slurp(inst.dir() + "stderr2.txt");
    EXPECT_NE(said.find("a copy already runs for " + inst.dir() + "state/scale.ini (process " +
                        std::to_string(program->pid()) + ")"),
              std::string::npos)
        << other << ": " << said;
    std::string status;
    EXPECT_EQ(RunToEnd(inst, {"--config", inst.dir() + other, "--status"}, &status), 0)
        << other << ": " << Slurp(inst.dir() + "stderr-request.txt");
    EXPECT_NE(status.find("settings: " + inst.dir() + "state/scale.ini"), std::string::npos)
        << status;
  }
  ASSERT_EQ(RunToEnd(inst, {"--config", inst.dir() + "hard.ini", "--quit"}, nullptr), 0);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(inst.runtime_dir()));
}

// A rotation asked for while the program ends must not kill it: the exit
// code the service manager reads is the program's own.
TEST_F(ProgramTest, ReopenSignalsWhileEndingLeaveTheExitCode) {
  for (int round = 0; round < 12; ++round) {
    Installation inst(Ini());
    auto program = Start(inst);
    WaitUntilCapturing(inst, *program);
    ASSERT_GE(program->pidfd(), 0);
    std::atomic<bool> ending = false;
    std::thread rotations([&] {
      while (!ending) std::this_thread::yield();
      // Until the process is gone: its pidfd never reaches another.
      for (int i = 0;
           i < 2000 && ::syscall(SYS_pidfd_send_signal, program->pidfd(), SIGUSR1, nullptr, 0) == 0;
           ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    program->Signal(SIGTERM);
    ending = true;
    const int code = program->AwaitExitCode();
    rotations.join();
    EXPECT_EQ(code, 0) << "round " << round << ": " << program->Ending();
  }
}

// Log rotation: the file moved away keeps every byte sent before SIGUSR1,
// and the program goes on in a new file at the log's path.
TEST_F(ProgramTest, SignalToReopenGoesOnInANewLogWithNothingLost) {
  Installation inst(Ini());
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);
  line_.Send("before\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "before"; }));
  std::filesystem::rename(inst.dir() + "Scrivlet.log", inst.dir() + "Scrivlet.log.1");
  program->Signal(SIGUSR1);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(inst.dir() + "Scrivlet.log"); }));
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log.1"), "before\r");
  line_.Send("after\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "after"; }));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "after\r");
}

TEST_F(ProgramTest, LogThatCannotBeOpenedEndsWithItsOwnCode) {
  Installation inst(Ini("LogFile=missing/Scrivlet.log\n"));
  auto program = Start(inst);
  // No log file tells when the port is open: the line is sent until it lands.
  ASSERT_TRUE(WaitFor([&] {
    line_.Send("data\r");
    return Slurp(inst.dir() + "latest.txt") == "data";
  }));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 3);
}

// The program itself on a real broker: the newest reading retained under
// <Topic>/latest, every line under /lines, the status through a port loss
// and a vanished program (the broker's last will).
TEST_F(ProgramTest, PublishesTheNewestReadingAndItsStatusToABroker) {
  MosquittoBroker broker;
  Installation inst(Ini("LineEnd=Any\n[MQTT]\nBroker=127.0.0.1:" + std::to_string(broker.port()) +
                        "\nTopic=plant/scale1\nLines=1\n"));
  MqttSubscriber subscriber(broker.port(), "plant/scale1/#");
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);
  ASSERT_TRUE(subscriber.WaitFor("plant/scale1/status", "online"))
      << Slurp(inst.dir() + "stderr.txt");

  line_.Send("10.00 kg\n12.50 kg\r\n");
  ASSERT_TRUE(subscriber.WaitFor("plant/scale1/latest", "12.50 kg"));
  ASSERT_TRUE(subscriber.WaitForCount("plant/scale1/lines", 2));
  EXPECT_EQ(subscriber.Payloads("plant/scale1/lines"),
            (std::vector<std::string>{"10.00 kg", "12.50 kg"}));
  EXPECT_EQ(RetainedOn(broker.port(), "plant/scale1/latest"), "12.50 kg");
  std::string status;
  ASSERT_EQ(RunToEnd(inst, {"--status"}, &status), 0);
  EXPECT_NE(status.find("broker: connected to 127.0.0.1:" + std::to_string(broker.port())),
            std::string::npos)
      << status;

  line_.Kill();
  EXPECT_TRUE(subscriber.WaitFor("plant/scale1/status", "port away"));
  line_.Start();
  EXPECT_TRUE(subscriber.WaitFor(
      "plant/scale1/status", [](const auto& m) { return m.payload == "online" && !m.retained; }));

  program->Signal(SIGKILL);
  program->AwaitExitCode();
  EXPECT_TRUE(subscriber.WaitFor("plant/scale1/status", "offline", std::chrono::seconds(90)));
}

// Two copies whose settings files have one name, in two folders, on one
// host: a broker drops a client when another connects with its identifier,
// so a default ClientId of the name alone had them take the connection from
// each other without end. Each now keeps its own connection.
TEST_F(ProgramTest, SettingsFilesOfOneNameInTwoFoldersHaveClientIdsOfTheirOwn) {
  MosquittoBroker broker;
  SocatPair other_line;
  const std::string mqtt = "[MQTT]\nBroker=127.0.0.1:" + std::to_string(broker.port()) + "\n";
  Installation one(Ini(mqtt));
  Installation two("[General]\nCOMPort=1\nCOMSpeed=115200\nCOMDevice=" + other_line.device_path() +
                   "\nOutputFile=latest.txt\n" + mqtt);
  auto first = Start(one);
  auto second = Start(two);
  WaitUntilCapturing(one, *first);
  WaitUntilCapturing(two, *second);
  const auto connections = [&] {
    const std::string log = broker.Log();
    std::vector<std::string> ids;
    for (auto at = log.find("New client connected"); at != std::string::npos;
         at = log.find("New client connected", at + 1)) {
      const auto id = log.find(" as ", at) + 4;
      ids.push_back(log.substr(id, log.find(' ', id) - id));
    }
    return ids;
  };
  ASSERT_TRUE(WaitFor([&] { return connections().size() >= 2; })) << broker.Log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto ids = connections();
  ASSERT_EQ(ids.size(), 2u) << broker.Log();
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(Slurp(one.dir() + "stderr.txt").find("MQTT"), std::string::npos)
      << Slurp(one.dir() + "stderr.txt");
  EXPECT_EQ(Slurp(two.dir() + "stderr.txt").find("MQTT"), std::string::npos)
      << Slurp(two.dir() + "stderr.txt");
}

TEST_F(ProgramTest, CopiesStartedTogetherLeaveExactlyOne) {
  Installation inst(Ini());
  std::vector<std::unique_ptr<ChildProcess>> copies;
  for (int i = 0; i < 4; ++i)
    copies.push_back(Start(inst, {}, "stderr" + std::to_string(i) + ".txt"));
  ASSERT_TRUE(WaitFor([&] {
    int running = 0;
    for (auto& c : copies) running += c->Running() ? 1 : 0;
    return running == 1;
  }));
  for (auto& c : copies) {
    if (c->Running()) {
      c->Signal(SIGTERM);
      EXPECT_EQ(c->AwaitExitCode(), 0);
    } else {
      EXPECT_EQ(c->AwaitExitCode(), 0);
    }
  }
}

TEST_F(ProgramTest, HangUpKeepsTheProgramUpAndExitStillWorks) {
  Installation inst(Ini());
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);
  line_.Send("last\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "last"; }));
  line_.Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(program->Running());
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "last\r");
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LostLineTest : public ProgramTest {
 protected:
  // A program capturing "before\r", then the far end goes away; returns once
  // stderr holds `said`.
  std::unique_ptr<ChildProcess> CaptureThenLoseTheLine(const Installation& inst,
                                                       const std::string& said) {
    auto program = Start(inst);
    WaitUntilCapturing(inst, *program);
    line_.Send("before\r");
    EXPECT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "before"; }));
    line_.Kill();
    EXPECT_TRUE(WaitFor([&] {
      return Slurp(inst.dir() + "stderr.txt").find(said) != std::string::npos;
    })) << Slurp(inst.dir() + "stderr.txt");
    return program;
  }
};

// The far end goes away and comes back at the same path: one line says so,
// capture goes on by itself, and the log shows the gap with a header.
TEST_F(LostLineTest, PortThatGoesAwayIsReportedOnceAndCaptureResumesBehindAHeader) {
  // One header an hour: the one after the gap is there because of the gap.
  Installation inst(Ini("LogTimeStamps=3600000\n"));
  auto program = CaptureThenLoseTheLine(inst, "disconnected");
  const std::string err = inst.dir() + "stderr.txt";
  line_.Start();
  ASSERT_TRUE(WaitFor([&] { return Slurp(err).find("reconnected") != std::string::npos; }))
      << Slurp(err);
  line_.Send("after\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "after"; }));

  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  const std::string said = Slurp(err);
  const std::string port = "COM1 (" + line_.device_path() + ")";
  EXPECT_EQ(Occurrences(said, "scrivlet: " + port + " disconnected ("), 1) << said;
  EXPECT_NE(said.find("; it is reopened when it is back\n"), std::string::npos) << said;
  EXPECT_EQ(Occurrences(said, "scrivlet: " + port + " reconnected\n"), 1) << said;
  const std::string log = Slurp(inst.dir() + "Scrivlet.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(std::string(kHeader) + R"(0\]\r\nbefore\r)" + kHeader + R"(7\]\r\nafter\r)")))
      << log;
}

TEST_F(LostLineTest, WithoutReconnectALostPortIsReportedAndStaysClosed) {
  Installation inst(Ini("Reconnect=0\n"));
  auto program = CaptureThenLoseTheLine(inst, "not reopened (Reconnect=0)");
  const std::string err = inst.dir() + "stderr.txt";
  line_.Start();
  line_.Send("after\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(program->Running());
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), "before\r");
  EXPECT_EQ(Slurp(err).find("reconnected"), std::string::npos);
}

TEST_F(ProgramTest, DisplayThatDoesNotAnswerMeansHeadless) {
  Installation inst(Ini());
  std::vector<std::string> env = inst.Environment();
  env.push_back("DISPLAY=:4242");
  auto program = inst.Run({}, env);
  WaitUntilCapturing(inst, *program);
  line_.Send("x\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "x"; }));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_NE(Slurp(inst.dir() + "stderr.txt").find("running headless"), std::string::npos);
}

// A capture service on a server never loads the toolkit: not a page of Qt
// in its memory, and no need for Qt to be installed at all.
TEST_F(ProgramTest, HeadlessMapsNoToolkitLibrary) {
  Installation inst(Ini());
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);
  line_.Send("x\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "x"; }));
  const std::string maps = Slurp("/proc/" + std::to_string(program->pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libQt"), std::string::npos);
  EXPECT_EQ(maps.find("scrivlet-desktop-qt"), std::string::npos);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
}

// A settings file copied from Windows: its Windows paths cannot mean what
// the user meant, so they are named once and left out; capture goes on.
TEST_F(ProgramTest, WindowsPathInTheSettingsIsNamedAndLeftOut) {
  Installation inst("[General]\nCOMDevice=" + line_.device_path() +
                    "\nOutputFile=C:\\data\\out.txt\n");
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);
  // A block's worth, so the log shows that it was read.
  const std::string line = std::string(200, 'x') + "\r";
  line_.Send(line);
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "Scrivlet.log").size() >= 128; }));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  EXPECT_EQ(Slurp(inst.dir() + "Scrivlet.log"), line);
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  EXPECT_NE(err.find("OutputFile=C:\\data\\out.txt is a Windows path"), std::string::npos) << err;
  // Nothing was written under a strange name beside the program.
  for (const auto& entry : std::filesystem::directory_iterator(inst.dir())) {
    EXPECT_EQ(entry.path().filename().string().find("C:"), std::string::npos) << entry.path();
  }
}

// A pattern for the reading that cannot work is said once, at start, and
// nothing else changes: capture and the files go on as without it.
TEST_F(ProgramTest, AValuePatternThatCannotWorkIsSaidOnce) {
  Installation inst("[General]\nCOMDevice=" + line_.device_path() +
                    "\nOutputFile=latest.txt\nValuePattern=W=([0-9.]+\n");
  auto program = Start(inst);
  WaitUntilCapturing(inst, *program);
  line_.Send("W=12.5\rW=13\r");
  ASSERT_TRUE(WaitFor([&] { return Slurp(inst.dir() + "latest.txt") == "W=13"; }));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->AwaitExitCode(), 0);
  const std::string err = Slurp(inst.dir() + "stderr.txt");
  const std::string said = "ValuePattern=W=([0-9.]+ cannot be used (it is no regular expression";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_EQ(err.find(said), err.rfind(said)) << err;
  EXPECT_NE(err.find("the first number of each line is read"), std::string::npos) << err;
}

TEST_F(ProgramTest, HelpAndVersion) {
  Installation inst("");
  for (const char* option : {"--help", "--version"}) {
    EXPECT_EQ(inst.Run({option}, "err.txt")->AwaitExitCode(), 0) << option;
  }
  // Neither reads settings nor touches the files.
  EXPECT_FALSE(std::filesystem::exists(inst.dir() + "Scrivlet.log"));
}

}  // namespace
}  // namespace scrivlet::test_support
