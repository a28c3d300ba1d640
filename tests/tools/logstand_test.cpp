// The stand-in daemon: runs the real program under a temporary device root,
// sends it what a host sends through each backend, and reads its decoded
// lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vostel/log.h"
#include "vostel/log_backends.h"

namespace {

using testsupport::ExitedCleanly;
using testsupport::ListFilesRecursive;
using testsupport::RunInChild;
using testsupport::SplitLines;
using testsupport::TempDir;

#ifdef LOGSTAND_PATH
// The stand-in as a child process, its standard output read through a pipe.
class Standin {
 public:
  // With withStderr, standard error goes into the same pipe.
  explicit Standin(std::vector<std::string> args, bool withStderr = false) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (withStderr) dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv = {const_cast<char*>(LOGSTAND_PATH)};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(LOGSTAND_PATH, argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads until the stand-in has set everything up.
  bool WaitReady() { return ReadUntil("logstand: ready\n"); }

  // Reads to the end and returns the exit status.
  int Wait() {
    const auto deadline = Deadline();
    while (ReadSome(deadline)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

  // Reads until the output holds text.
  bool ReadUntil(const std::string& text) {
    const auto deadline = Deadline();
    while (output_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

 private:
  // The runs end by their record counts; the bound on reading only turns
  // a stand-in that hangs into a failure.
  static std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(240);
  }

  // One read of what is there; false at the end of the output or the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd entry = {fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof(buffer));
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

// The record lines, without the fields that change from run to run, sorted
// (the stand-in serves several sockets and devices in no fixed order).
std::vector<std::string> Records(const std::string& output) {
  std::vector<std::string> records;
  for (std::string line : SplitLines(output)) {
    if (line.rfind("[", 0) != 0) continue;
    size_t tid = line.find(" tid=");
    if (tid != std::string::npos) line.erase(tid, line.find(" prio=") - tid);
    size_t head = line.find("head=\"");
    if (head != std::string::npos) line.erase(head + 6, 18);  // MM-DD HH:MM:SS.mmm
    records.push_back(line);
  }
  std::sort(records.begin(), records.end());
  return records;
}
#endif

class LogstandTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef LOGSTAND_PATH
    GTEST_SKIP() << "the tools are not built";
#endif
  }
  TempDir root_;
};

#ifdef LOGSTAND_PATH
TEST_F(LogstandTest, DecodesWhatEachBackendSends) {
  Standin standin({"--root", root_.path(), "--count", "14", "--timeout", "300"});
  ASSERT_TRUE(standin.WaitReady()) << standin.output();
  int status = RunInChild([&] {
    setenv("VOSTEL_LOG_DEVICE_ROOT", root_.path().c_str(), 1);
    setenv("VOSTEL_LOG_BACKEND", "loggerd", 1);
    EXPECT_EQ(vostelLogWrite(0, 5, "net", "up"), 21);
    EXPECT_EQ(vostelLogWrite(3, 6, "sys", "say \"hi\"\n"), 28);
    EXPECT_GT(vostelTrackEvent("login", "ok"), 0);
    EXPECT_GT(vostelQuorrelTrackEvent("quit", "now"), 0);
    EXPECT_GT(vostelTraceEvent(7, "hello"), 0);
    EXPECT_GT(vostelEventWriteInt(7, 42), 0);
    EXPECT_GT(vostelEventWriteLong(8, -1), 0);
    EXPECT_GT(vostelEventWriteStr(9, "abc"), 0);
    EXPECT_GT(vostelEventWrite(10, "\x01\x02", 2), 0);
    vostelLogClose();
    vostelInitLogd();
    EXPECT_EQ(vostelLogWriteLogd(3, 6, "net", "down"), 21);
    vostelInitLogDriver();
    EXPECT_EQ(vostelLogWriteLogDriver(0, 5, "net", "up"), 8);
    EXPECT_EQ(vostelLogWriteLogDriver(3, 7, "sys", "x"), 7);
    EXPECT_EQ(vostelLogWriteLogDriver(6, 2, "tr", "y"), 6);
    vostelLogCloseLogDriver();
  });
  ASSERT_TRUE(ExitedCleanly(status));
  EXPECT_TRUE(ExitedCleanly(standin.Wait())) << standin.output();
  const std::vector<std::string> expected = {
      "[console] 34 bytes prio=6/W head=\" sys\" msg=\"say \\\"hi\\\"\\x0a\"",
      "[log_main] 8 bytes prio=5/I tag=\"net\" msg=\"up\"",
      "[log_system] 7 bytes prio=7/E tag=\"sys\" msg=\"x\"",
      "[log_trace] 6 bytes prio=2/V tag=\"tr\" msg=\"y\"",
      "[logdw] 21 bytes id=0 prio=6/W tag=\"net\" msg=\"down\"",
      "[loggerd_write] 21 bytes id=0 prio=5/I tag=\"net\" msg=\"up\"",
      "[loggerd_write] 28 bytes id=3 prio=6/W tag=\"sys\" msg=\"say \\\"hi\\\"\\x0a\"",
      "[loggerd_write_extended] 20 bytes id=2 prio=4/M event tag=10 payload=0102",
      "[loggerd_write_extended] 23 bytes id=2 prio=4/M event tag=7 int=42",
      "[loggerd_write_extended] 23 bytes id=253 prio=4/M track key=\"quit\" value=\"now\"",
      "[loggerd_write_extended] 23 bytes id=255 prio=4/M track key=\"login\" value=\"ok\"",
      "[loggerd_write_extended] 24 bytes id=255 prio=4/M trace id=7 text=\"hello\"",
      "[loggerd_write_extended] 26 bytes id=2 prio=4/M event tag=9 str=\"abc\"",
      "[loggerd_write_extended] 27 bytes id=2 prio=4/M event tag=8 long=-1",
  };
  EXPECT_EQ(Records(standin.output()), expected) << standin.output();
  EXPECT_NE(standin.output().find("logstand: 14 records"), std::string::npos);
  // Everything it created is gone again.
  EXPECT_TRUE(testsupport::ListDir(root_.path()).empty());
}

TEST_F(LogstandTest, LeavesWhatItDidNotCreateAlone) {
  mkdir((root_ / "dev").c_str(), 0755);
  testsupport::WriteFile(root_ / "dev/console", "keep");  // not a FIFO: a real console, say
  ASSERT_EQ(mkfifo((root_ / "dev/log_main").c_str(), 0600), 0);
  Standin standin({"--root", root_.path(), "--only", "console,log_main,loggerd_write",
                   "--timeout", "0.5"});
  ASSERT_TRUE(standin.WaitReady()) << standin.output();
  EXPECT_TRUE(ExitedCleanly(standin.Wait()));
  EXPECT_EQ(testsupport::ReadFile(root_ / "dev/console"), "keep");
  struct stat st;
  ASSERT_EQ(lstat((root_ / "dev/log_main").c_str(), &st), 0);  // its FIFO stays
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(testsupport::ListDir(root_ / "dev"), (std::vector<std::string>{"console", "log_main"}));
  EXPECT_NE(standin.output().find("reading " + root_.path() + "/dev/log_main"), std::string::npos);
  EXPECT_EQ(standin.output().find("logdw"), std::string::npos);  // not asked for
}

// A second stand-in on a root that one already serves would share its
// FIFOs (each reading part of what hosts write) or find its sockets taken:
// it refuses to start, whatever subset it is asked for, and touches nothing
// of the first one's.
TEST_F(LogstandTest, RefusesARootAnotherInstanceServes) {
  Standin first({"--root", root_.path(), "--count", "2", "--timeout", "300"});
  ASSERT_TRUE(first.WaitReady());
  const struct {
    std::vector<std::string> only;
    const char* named;  // the path it names as served
  } cases[] = {
      {{}, "/dev/socket/logdw"},
      {{"--only", "sockets"}, "/dev/socket/logdw"},
      {{"--only", "devices"}, "/dev/console"},
      {{"--only", "log_trace"}, "/dev/log_trace"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root", root_.path(), "--timeout", "5"};
    args.insert(args.end(), c.only.begin(), c.only.end());
    Standin second(args, true);
    int status = second.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << c.named;
    EXPECT_EQ(WEXITSTATUS(status), 1) << second.output();
    EXPECT_EQ(second.output(), "logstand: " + root_.path() + c.named +
                                   " is already served by another process (another logstand "
                                   "on this root?); not started\n");
  }
  // The first one still receives on a socket and on a device.
  int child = RunInChild([&] {
    setenv("VOSTEL_LOG_DEVICE_ROOT", root_.path().c_str(), 1);
    vostelInitLoggerd();
    EXPECT_EQ(vostelLogWriteLoggerd(0, 5, "net", "up"), 21);
    vostelInitLogDriver();
    EXPECT_EQ(vostelLogWriteLogDriver(0, 5, "net", "up"), 8);
    vostelLogCloseLogDriver();
  });
  EXPECT_TRUE(ExitedCleanly(child));
  EXPECT_TRUE(ExitedCleanly(first.Wait()));
  EXPECT_EQ(Records(first.output()),
            (std::vector<std::string>{"[log_main] 8 bytes prio=5/I tag=\"net\" msg=\"up\"",
                                      "[loggerd_write] 21 bytes id=0 prio=5/I tag=\"net\" msg=\"up\""}));
  EXPECT_TRUE(testsupport::ListDir(root_.path()).empty());
}

// The most memory the stand-in has held so far, in KiB (VmHWM).
long PeakKiB(pid_t pid) {
  for (const std::string& line :
       SplitLines(testsupport::ReadFile("/proc/" + std::to_string(pid) + "/status"))) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A device stream record is cut at the bound of a datagram: the first
// 128 KiB are kept, the rest is counted and dropped, so that what a writer
// pours into a FIFO never piles up in the stand-in; the records after it
// come through whole.
TEST_F(LogstandTest, CutsLongStreamRecordsAsDatagramsAndKeepsMemoryBounded) {
  Standin standin({"--root", root_.path(), "--only", "log_main,loggerd_write", "--timeout", "300"});
  ASSERT_TRUE(standin.WaitReady()) << standin.output();
  const long before = PeakKiB(standin.pid());
  ASSERT_GT(before, 0);

  // 64 MiB without a NUL, written in pieces as a device writer would.
  const size_t big = 64u << 20;
  int fd = open((root_ / "dev/log_main").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto write_all = [fd](const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  };
  write_all(std::string("\x05" "big\0", 5));
  const std::string chunk(1 << 20, 'x');
  for (size_t sent = 0; sent < big; sent += chunk.size()) write_all(chunk);
  write_all(std::string("\0\x05" "net\0up\0", 9));
  close(fd);

  // A datagram longer than the bound, for comparison.
  const size_t long_datagram = 150000;
  {
    std::string datagram(14, '\0');
    datagram += "tag";
    datagram.push_back('\0');
    datagram += std::string(long_datagram - datagram.size() - 1, 'y');
    datagram.push_back('\0');
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    int size = 1 << 20;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = root_ / "dev/socket/loggerd_write";
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(sendto(sock, datagram.data(), datagram.size(), 0,
                     reinterpret_cast<struct sockaddr*>(&address), sizeof(address)),
              static_cast<ssize_t>(datagram.size()))
        << strerror(errno);
    close(sock);
  }

  ASSERT_TRUE(standin.ReadUntil("msg=\"up\"\n")) << standin.output().size();
  ASSERT_TRUE(standin.ReadUntil("[loggerd_write] ")) << standin.output().size();
  ASSERT_TRUE(standin.ReadUntil(" (cut) id=0")) << standin.output().size();
  const long peak = PeakKiB(standin.pid());
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(standin.output()))
    if (line.rfind("[", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end());
  const std::string kept = "[log_main] " + std::to_string(big + 6) +
                           " bytes (cut) prio=5/I tag=\"big\" msg=\"" +
                           std::string((1 << 17) - 5, 'x') + "\"";
  EXPECT_EQ(lines[0].size(), kept.size());
  EXPECT_TRUE(lines[0] == kept) << lines[0].substr(0, 120);
  EXPECT_EQ(lines[1], "[log_main] 8 bytes prio=5/I tag=\"net\" msg=\"up\"");
  EXPECT_EQ(lines[2].rfind("[loggerd_write] " + std::to_string(long_datagram) + " bytes (cut) ", 0),
            0u)
      << lines[2].substr(0, 120);
  // What was sent never piled up: the stand-in grew by a small multiple of
  // the bound, not by the 64 MiB (the output line itself is 128 KiB).
  EXPECT_LT(peak - before, 16 * 1024) << before << " KiB before, " << peak << " KiB after";
}

// Each wrong command line is refused with exit 2 and a message that names
// what is wrong, before anything is created.
TEST_F(LogstandTest, NamesWhatIsWrongWithTheCommandLine) {
  const std::string valid =
      "valid names: logdw, loggerd_write, loggerd_write_extended, console, log_main, log_radio, "
      "log_events, log_system, log_trace, sockets, devices\n";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "logstand: unknown option --bogus\nlogstand --help lists the options\n"},
      {{"--bogus", "1"}, "logstand: unknown option --bogus\nlogstand --help lists the options\n"},
      {{"-x"}, "logstand: unknown option -x\nlogstand --help lists the options\n"},
      {{"--count"}, "logstand: --count needs a value\nlogstand --help lists the options\n"},
      {{"--only", "nope"}, "logstand: --only: unknown name \"nope\"; " + valid},
      {{"--only", "logdw,,console"}, "logstand: --only: unknown name \"\"; " + valid},
      {{"--only", ""}, "logstand: --only: unknown name \"\"; " + valid},
      {{"--only", "sockets,Console"}, "logstand: --only: unknown name \"Console\"; " + valid},
      {{"--count", "-1"}, "logstand: --count -1: not a number of 0 or more\n"},
      {{"--timeout", "soon"}, "logstand: --timeout soon: not a number of 0 or more\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root", root_.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Standin standin(args, true);
    int status = standin.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << c.message;
    EXPECT_EQ(WEXITSTATUS(status), 2) << standin.output();
    EXPECT_EQ(standin.output(), c.message);
    EXPECT_TRUE(testsupport::ListDir(root_.path()).empty()) << c.message;
  }
  Standin help({"--help"}, true);
  int status = help.Wait();
  EXPECT_TRUE(ExitedCleanly(status));
  EXPECT_NE(help.output().find("exit status: 0 after --count records, --timeout or a signal; 1 when"),
            std::string::npos)
      << help.output();
  EXPECT_NE(help.output().find("; 2 for a wrong command line\n"), std::string::npos);
}
#endif

}  // namespace
