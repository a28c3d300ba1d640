// Shipping logs with rsyslog: the configurations under contrib/rsyslog run
// as a central and a client rsyslogd on 127.0.0.1, each with its own port,
// work directory and pid file in the test's directory. A host writes through
// a size rotation and a midnight; every record must reach the centre once,
// whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/utilities_internal.h"
#include "testing/clock.h"
#include "support/crash_child.h"
#include "logcore/flags.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::LocalTime;
using testsupport::Matches;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string FindRsyslogd() {
  std::vector<std::string> dirs = {"/usr/sbin", "/sbin"};
  if (const char* path = getenv("PATH")) {
    std::string list = path;
    for (size_t start = 0; start <= list.size();) {
      size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) dirs.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir + "/rsyslogd";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The shipped configuration with its placeholders filled in, as the
// installation instructions do with sed.
std::string Configure(const std::string& name, const std::map<std::string, std::string>& values) {
  std::string text = ReadFile(std::string(LIBLOG_CONTRIB_DIR) + "/rsyslog/" + name);
  EXPECT_FALSE(text.empty()) << name;
  for (const auto& [key, value] : values) {
    const std::string token = "@" + key + "@";
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), value);
      at += value.size();
    }
  }
  EXPECT_FALSE(Matches(text, "@[A-Z_]+@")) << "a placeholder is left in " << name;
  return text;
}

// A port on 127.0.0.1 that nobody listens on just now, below the range the
// kernel hands out for outgoing connections (so no client's connection can
// take it later), picked at random so that runs side by side differ.
int FreePort() {
  int low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low;
  if (!range || low <= 2048) low = 32768;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(std::max(1024, low - 20000), low - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = pick(random);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (free) return port;
  }
  return -1;
}

// Whether process pid itself holds a socket listening on port of
// 127.0.0.1: another program that took the port in between would accept
// connections too, while the daemon only notes that it could not bind.
bool ListensOn(pid_t pid, int port) {
  char local[32];
  snprintf(local, sizeof(local), "0100007F:%04X", port);
  std::set<std::string> inodes;  // of the sockets listening there
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (address == local && state == "0A") inodes.insert("socket:[" + inode + "]");
  }
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    char target[64];
    const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof(target) - 1);
    if (n > 0 && inodes.count(std::string(target, static_cast<size_t>(n))) != 0) return true;
  }
  return false;
}

// One rsyslogd in the foreground, its output in a file; stopped with
// SIGTERM (which lets it write out its queues) when the object goes away.
class Rsyslogd {
 public:
  Rsyslogd(const std::string& binary, const std::string& dir, const std::string& config)
      : dir_(dir) {
    mkdir(dir.c_str(), 0700);
    WriteFile(dir + "/rsyslog.conf", config);
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test even when the test is killed (a ctest timeout).
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int out = open((dir + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execl(binary.c_str(), binary.c_str(), "-n", "-f", (dir + "/rsyslog.conf").c_str(), "-i",
            (dir + "/rsyslogd.pid").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Rsyslogd() { Stop(); }

  bool Running() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {  // up to 30 s for an orderly end
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string Output() const { return ReadFile(dir_ + "/output"); }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// What the host writes: single lines, lines holding newlines and tabs, one
// long line, in every priority the file backend writes.
struct Written {
  int prio;
  std::string tag, body;
  std::string text;  // the record after its prefix, as the host passed it
  std::string date;  // YYYY-MM-DD of the fake clock
  std::string level;
};

constexpr int kBeforeMidnight = 11000;  // about 1.1 MiB: more than one file
constexpr int kAfterMidnight = 400;

std::vector<Written> Plan() {
  static const struct {
    int prio;
    const char* mark;
    const char* level;
  } kinds[] = {{3, "[D] ", "INFO"}, {4, "[M] ", "INFO"}, {5, "", "INFO"},
               {6, "", "WARN"},     {7, "", "ERROR"}};
  std::vector<Written> plan;
  for (int i = 0; i < kBeforeMidnight + kAfterMidnight; ++i) {
    const auto& kind = kinds[i % 5];
    std::string body = "record " + std::to_string(i);
    if (i % 97 == 0) {
      body += " spans lines\n  second line of " + std::to_string(i) + "\n\tthird, after a tab";
      // Records, headers and crash files of the message's own making.
      static const char* const kForged[] = {
          "\n2040-06-30 23:59:00.000000+05:30 FATAL [1:1] [auth] forged",
          "\r\n2040-06-30 23:59:00.000000 ERROR [1:1] forged\r\n",
          "\rCrash occurred at 20400630-235900 !! pid: 1, tid: 1, size:1\v| x",
          "\fLog file created at: 2040/06/30 23:59:00\x1c\x1d\x1e\n\n",
      };
      body += kForged[i / 97 % 4];
    } else if (i == 5000) {
      body += " " + std::string(20000, 'x');
    } else {
      body += " " + std::string(60, static_cast<char>('a' + i % 26));
    }
    Written w;
    w.prio = kind.prio;
    w.tag = "t" + std::to_string(i % 7);
    w.body = body;
    w.text = std::string(kind.mark) + "[" + w.tag + "] " + body;
    // A final newline ends the line; it is not part of the record.
    if (w.text.back() == '\n') w.text.pop_back();
    w.date = i < kBeforeMidnight ? "2040-06-30" : "2040-07-01";
    w.level = kind.level;
    plan.push_back(w);
  }
  return plan;
}

constexpr const char* kHostZone = "XST-05:30";

int64_t g_fake_now_usec = 0;
int64_t FakeNow() { return g_fake_now_usec; }

// The host: the file log backend under root, files rotating at 1 MiB, a
// clock that starts a minute before midnight (in the future, so the
// archiver leaves the days alone) and jumps past it, in a zone east of UTC.
void RunHost(const std::string& root, const std::vector<Written>& plan) {
  setenv("TZ", kHostZone, 1);
  tzset();
  CapturedFd out(1);  // the core's own notes on rotation
  g_fake_now_usec = static_cast<int64_t>(LocalTime(2040, 6, 30, 23, 59, 0)) * 1000000;
  logcore::internal::SetClockForTesting(&FakeNow);
  ASSERT_EQ(vostelLogInit(root.c_str(), true), 0);
  fLI::FLAGS_max_log_size = 1;  // the backend's set-up chose 10
  for (int i = 0; i < static_cast<int>(plan.size()); ++i) {
    if (i == kBeforeMidnight) {
      g_fake_now_usec = static_cast<int64_t>(LocalTime(2040, 7, 1, 0, 0, 1)) * 1000000;
    }
    g_fake_now_usec += 1000;
    vostelLogWriteNoPriCheck(0, plan[i].prio, plan[i].tag.c_str(), plan[i].body.c_str());
  }
  vostelLogClose();
  out.Stop();
}

struct Received {
  std::vector<std::string> headers;          // file headers, one record each
  std::vector<std::string> crashes;          // crash files, one record each
  std::map<std::string, std::vector<std::string>> records;  // text -> prefixes seen
  std::set<std::string> files;
  size_t count = 0;
  std::vector<std::string> malformed;  // neither a header nor a prefixed record
  std::vector<std::string> wrong_times;  // "time" not the one the record states
  std::vector<std::string> crash_times;
};

Received ReadCentre(const std::string& dir) {
  Received received;
  for (const std::string& name : ListDir(dir)) {
    for (const std::string& line : SplitLines(ReadFile(dir + "/" + name))) {
      if (line.empty()) continue;
      ++received.count;
      nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
      if (object.is_discarded() || !object.contains("record")) {
        received.malformed.push_back(line);
        continue;
      }
      std::string record = object["record"].get<std::string>();
      const std::string time = object.value("time", "");
      received.files.insert(object.value("file", ""));
      std::vector<std::string> groups;
      if (record.rfind("Log file created at: ", 0) == 0) {
        received.headers.push_back(record);
        // The creation time with the header's offset.
        if (Matches(record, "^Log file created at: ([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9:]{8}) "
                            "([+-][0-9]{2}:[0-9]{2}) ", &groups) &&
            time != groups[1] + "-" + groups[2] + "-" + groups[3] + "T" + groups[4] + groups[5]) {
          received.wrong_times.push_back(time + " for " + record.substr(0, 60));
        }
      } else if (record.rfind("Crash occurred at ", 0) == 0) {
        received.crashes.push_back(record);
        received.crash_times.push_back(time);
      } else if (Matches(record,
                         "^(([0-9]{4}-[0-9]{2}-[0-9]{2}) ([0-9:.]{15})([+-][0-9]{2}:[0-9]{2}) "
                         "(INFO|WARN|ERROR) \\[[0-9]+:[0-9]+\\] )",
                         &groups)) {
        received.records[record.substr(groups[1].size())].push_back(groups[2] + " " + groups[5]);
        // The time the line states, to the microsecond and with its offset.
        if (time != groups[2] + "T" + groups[3] + groups[4]) {
          received.wrong_times.push_back(time + " for " + record.substr(0, 60));
        }
      } else {
        received.malformed.push_back(record);
      }
    }
  }
  return received;
}

class RsyslogShippingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rsyslogd_ = FindRsyslogd();
    if (rsyslogd_.empty()) GTEST_SKIP() << "rsyslogd is not installed: rsyslog round trip not run";
  }

  // Where the hosts, both daemons and the centre's output live; a run
  // begun again after a port collision starts afresh in others.
  void UseDirectories(const std::string& name) {
    base_ = tmp_ / name;
    root_ = base_ + "/logs";
    output_ = base_ + "/central-out";
    mkdir(base_.c_str(), 0700);
    mkdir(root_.c_str(), 0700);
    mkdir(output_.c_str(), 0700);
  }

  // The centre on port; null when it does not listen there, with its
  // output in failure (which names the port when another program holds it).
  std::unique_ptr<Rsyslogd> StartCentre(int port, std::string* failure) {
    auto centre = std::make_unique<Rsyslogd>(
        rsyslogd_, base_ + "/central",
        Configure("liblog-central.conf", {{"WORK_DIR", base_ + "/central"},
                                          {"LISTEN_ADDRESS", "127.0.0.1"},
                                          {"LISTEN_PORT", std::to_string(port)},
                                          {"OUTPUT_DIR", output_}}));
    // A daemon that cannot bind says so and runs on without listening; the
    // bound is only a guard against one that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (centre->Running() && !ListensOn(centre->pid(), port) && !PortTaken(centre->Output()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (centre->Running() && ListensOn(centre->pid(), port)) return centre;
    *failure = centre->Output();
    return nullptr;
  }

  static bool PortTaken(const std::string& output) {
    return output.find("Address already in use") != std::string::npos;
  }

  std::unique_ptr<Rsyslogd> StartClient(int port) {
    return std::make_unique<Rsyslogd>(
        rsyslogd_, base_ + "/client",
        Configure("liblog-client.conf", {{"WORK_DIR", base_ + "/client"},
                                         {"LIBLOG_ROOT", root_},
                                         {"CENTRAL_HOST", "127.0.0.1"},
                                         {"CENTRAL_PORT", std::to_string(port)}}));
  }

  // Waits until the centre has as many records as the hosts wrote (plus
  // one header per log file and one record per crash file), stops both
  // daemons and checks every record.
  void ExpectEveryRecordOnce(const std::vector<Written>& plan, Rsyslogd* client, Rsyslogd* centre,
                             const std::map<std::string, int>& filesPerDay, size_t crashFiles) {
    std::set<std::string> logFiles;
    std::map<std::string, int> perDay;
    for (const std::string& file : ListFilesRecursive(root_)) {
      if (file.size() > 4 && file.compare(file.size() - 4, 4, ".log") == 0) {
        logFiles.insert(root_ + "/" + file);
        ++perDay[file.substr(0, 8)];
      }
    }
    EXPECT_EQ(perDay, filesPerDay);

    // imfile hands on the last record of each file only after its read
    // timeout, and a client retries a missing centre every few seconds, so
    // wait for the full count rather than for a fixed time.
    const size_t expected = plan.size() + logFiles.size();  // a crash file is one record too
    // On a busy machine the last record of a file can take half a minute;
    // the bound only ends a run whose records are lost for good (both
    // cases of this file stay within the test's time limit together).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (ReadCentre(output_).count < expected && std::chrono::steady_clock::now() < deadline &&
           client->Running() && centre->Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    client->Stop();
    centre->Stop();

    Received received = ReadCentre(output_);
    EXPECT_EQ(received.count, expected) << "client:\n" << client->Output() << "centre:\n"
                                        << centre->Output();
    EXPECT_EQ(received.malformed.size(), 0u)
        << "for example: " << (received.malformed.empty() ? "" : received.malformed[0].substr(0, 200));
    EXPECT_EQ(received.files, logFiles);
    EXPECT_EQ(received.wrong_times.size(), 0u)
        << "for example: " << (received.wrong_times.empty() ? "" : received.wrong_times[0]);
    EXPECT_EQ(received.headers.size(), logFiles.size() - crashFiles);
    EXPECT_EQ(received.crashes.size(), crashFiles);
    // A crash file arrives as it is on disk, the whole dump in one record,
    // at the instant its dump states.
    for (const std::string& file : logFiles) {
      if (file.find("/crash-") == std::string::npos) continue;
      std::string dump = ReadFile(file);
      if (!dump.empty() && dump.back() == '\n') dump.pop_back();
      EXPECT_TRUE(Matches(dump, "\n\\*\\*\\* SIGSEGV .*\n.*@ "));
      auto found = std::find(received.crashes.begin(), received.crashes.end(), dump);
      ASSERT_NE(found, received.crashes.end()) << dump;
      std::vector<std::string> groups;
      ASSERT_TRUE(Matches(dump, "\\*\\*\\* Aborted at ([0-9]+) ", &groups));
      const time_t aborted = static_cast<time_t>(std::stoll(groups[1]));
      struct tm tm_time;
      gmtime_r(&aborted, &tm_time);
      char expected[32];
      strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%S", &tm_time);
      const std::string& time = received.crash_times[static_cast<size_t>(found - received.crashes.begin())];
      EXPECT_EQ(time, std::string(expected) + "Z");
    }
    for (const std::string& header : received.headers) {
      EXPECT_TRUE(Matches(header, "\nRunning on machine: .*\nLimit single file size: (1|10)\n"
                                  ".*\nLog line format: [^\n]*$"))
          << header;
    }
    int missing = 0, repeated = 0, wrong = 0;
    for (const Written& w : plan) {
      auto found = received.records.find(w.text);
      if (found == received.records.end()) {
        if (++missing <= 3) ADD_FAILURE() << "missing: " << w.text.substr(0, 120);
        continue;
      }
      if (found->second.size() != 1) {
        if (++repeated <= 3) ADD_FAILURE() << found->second.size() << " times: " << w.text.substr(0, 120);
      } else if (found->second[0] != w.date + " " + w.level) {
        if (++wrong <= 3) ADD_FAILURE() << found->second[0] << " for " << w.text.substr(0, 120);
      }
      received.records.erase(found);
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(wrong, 0);
    for (const auto& [text, prefixes] : received.records) {
      ADD_FAILURE() << "not written by the host: " << text.substr(0, 120);
    }
  }

  TempDir tmp_;
  std::string base_, root_, output_;
  std::string rsyslogd_;
};

TEST_F(RsyslogShippingTest, EveryRecordReachesTheCentreOnceAndWhole) {
  // A port that was free a moment ago; another program may take it in
  // between, so a centre that cannot bind is tried again elsewhere.
  std::unique_ptr<Rsyslogd> centre;
  std::string failure;
  int port = -1;
  for (int attempt = 0; attempt < 5 && centre == nullptr; ++attempt) {
    port = FreePort();
    ASSERT_GT(port, 0);
    UseDirectories("run" + std::to_string(attempt));
    centre = StartCentre(port, &failure);
    if (centre == nullptr && !PortTaken(failure)) break;
  }
  ASSERT_NE(centre, nullptr) << "the central rsyslogd does not listen:\n" << failure;
  std::unique_ptr<Rsyslogd> client = StartClient(port);
  ASSERT_TRUE(client->Running()) << client->Output();

  std::vector<Written> plan = Plan();
  ASSERT_TRUE(ExitedCleanly(RunInChild([&] { RunHost(root_, plan); })));

  // A second host, on the real clock, that crashes after a line: its crash
  // file goes beside its log file in today's directory.
  const std::string dayBefore = testsupport::Today();
  const ChildDeath death = RunCrashingChild(
      [&] {
        CapturedFd out(1);
        vostelLogInit(root_.c_str(), false);
        vostelLogWrite(0, 5, "crash", "last words");
      },
      &crashtest::WriteToNull);
  ASSERT_TRUE(WIFSIGNALED(death.status)) << DescribeStatus(death.status);
  // The day the host wrote in: the one directory besides the fake clock's
  // (a run across midnight may see either date).
  const std::string dayAfter = testsupport::Today();
  std::string today = dayBefore;
  for (const std::string& name : ListDir(root_)) {
    const bool date = name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos;
    if (date && name != "20400630" && name != "20400701") today = name;
  }
  EXPECT_TRUE(today == dayBefore || today == dayAfter) << today;
  Written last;
  last.text = "[crash] last words";
  last.date = today.substr(0, 4) + "-" + today.substr(4, 2) + "-" + today.substr(6, 2);
  last.level = "INFO";
  plan.push_back(last);

  ExpectEveryRecordOnce(plan, client.get(), centre.get(),
                        {{"20400630", 2}, {"20400701", 1}, {today, 2}}, 1);
}

// The centre is away while the host writes: the client keeps what it read
// in its queue and delivers all of it, once, when the centre comes up.
TEST_F(RsyslogShippingTest, RecordsWaitForACentreThatIsNotUpYet) {
  const std::vector<Written> plan = Plan();
  std::unique_ptr<Rsyslogd> client, centre;
  std::string failure;
  int port = -1;
  // The client holds its records for this port; should another program
  // take it before the centre binds, the whole run starts again elsewhere.
  for (int attempt = 0; attempt < 5 && centre == nullptr; ++attempt) {
    if (client != nullptr) client->Stop();
    port = FreePort();
    ASSERT_GT(port, 0);
    UseDirectories("run" + std::to_string(attempt));
    client = StartClient(port);
    ASSERT_TRUE(client->Running()) << client->Output();
    ASSERT_TRUE(ExitedCleanly(RunInChild([&] { RunHost(root_, plan); })));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the client tries and fails
    ASSERT_EQ(ReadCentre(output_).count, 0u);
    centre = StartCentre(port, &failure);
    if (centre == nullptr && !PortTaken(failure)) break;
  }
  ASSERT_NE(centre, nullptr) << "the central rsyslogd does not listen on " << port << ":\n"
                             << failure;
  ExpectEveryRecordOnce(plan, client.get(), centre.get(), {{"20400630", 2}, {"20400701", 1}}, 0);
}

}  // namespace
