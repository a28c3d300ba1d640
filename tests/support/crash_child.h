// Helpers of the crash tests: functions that die by a given signal, a child
// process that runs one of them (on the shared child-process fixture), and
// checks of the dump's lines.
#ifndef LIBLOG_TESTS_CRASH_CHILD_H
#define LIBLOG_TESTS_CRASH_CHILD_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

// The crashing functions have external linkage and stay out of line, so the
// symbolised stack trace can name them.
namespace crashtest {

// The dump's checks read their fields from the groups of a whole-line match.
using testsupport::FullMatch;

inline volatile int g_steps = 0;
inline void* volatile g_bus_address = nullptr;
// Written to by WaitForTermination once the child is ready to be killed.
inline int g_ready_fd = -1;

// The faults are the point, so the undefined-behaviour checker stays out.
// Each does a little work before the faulting instruction, so the fault is
// never at the very start of the function (where address - 1 would fall
// into the previous one).
__attribute__((noinline, used, no_sanitize("undefined"))) inline void WriteToNull() {
  g_steps = g_steps + 1;
  volatile int* volatile target = nullptr;
  *target = 1;
  g_steps = g_steps + 1;
}

__attribute__((noinline, used, no_sanitize("undefined"))) inline void WriteToLowAddress() {
  g_steps = g_steps + 1;
  volatile int* volatile target = reinterpret_cast<int*>(0x28);
  *target = 1;
  g_steps = g_steps + 1;
}

__attribute__((noinline, used)) inline void CallAbort() {
  g_steps = g_steps + 1;
  abort();
}

__attribute__((noinline, used, no_sanitize("undefined"))) inline void DivideByZero() {
  g_steps = g_steps + 1;
  volatile int numerator = 7;
  volatile int zero = 0;
  volatile int result = numerator / zero;
  (void)result;
  g_steps = g_steps + 1;
}

__attribute__((noinline, used)) inline void ExecuteTrap() {
  g_steps = g_steps + 1;
  __builtin_trap();
}

// Touches a shared mapping of an empty file: the page has no backing.
__attribute__((noinline, used)) inline void TouchUnbackedPage() {
  g_steps = g_steps + 1;
  *static_cast<volatile char*>(g_bus_address) = 1;
  g_steps = g_steps + 1;
}

__attribute__((noinline, used)) inline void WaitForTermination() {
  char ready = 'r';
  if (write(g_ready_fd, &ready, 1) != 1) _exit(97);
  for (;;) pause();
}

// Calls crash out of line, so the trace shows a known caller frame.
__attribute__((noinline, used)) inline void EnterCrash(void (*crash)()) {
  crash();
  g_steps = g_steps + 1;
}

}  // namespace crashtest

// What became of a crashing child: its pid and its status.
using ChildDeath = testsupport::ChildResult;

// Runs setup, then crash, in a child. crash must not return (the child
// exits 99 if it does). With terminate set, the parent sends SIGTERM once
// the child has reached WaitForTermination. The fixture's hang guard ends
// a child that neither crashes nor gets there.
inline ChildDeath RunCrashingChild(const std::function<void()>& setup, void (*crash)(),
                                   bool terminate = false) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  testsupport::Child child([&] {
    close(ready[0]);
    crashtest::g_ready_fd = ready[1];
    setup();
    crashtest::EnterCrash(crash);
    _exit(99);
  });
  close(ready[1]);
  if (terminate) {
    struct pollfd readable = {ready[0], POLLIN, 0};
    const int guard_ms = testsupport::ChildOptions().hang_guard_seconds * 1000;
    int polled;
    while ((polled = poll(&readable, 1, guard_ms)) == -1 && errno == EINTR) {
    }
    char c;
    if (polled == 0) {
      kill(child.pid(), SIGKILL);  // it never got there: a hang
    } else if (read(ready[0], &c, 1) == 1) {
      kill(child.pid(), SIGTERM);
    }
  }
  close(ready[0]);
  return child.Wait();
}

using testsupport::DescribeStatus;

// The name of the symbol that contains address in this process; the child
// was forked from it, so code addresses agree.
inline std::string SymbolAt(uintptr_t address) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_sname == nullptr) return "";
  return info.dli_sname;
}

// What the signal information holds as address for a signal sent with kill
// or raise: the sender's pid and uid share its bytes.
inline uint64_t KillSenderAddress(pid_t sender) {
  return (static_cast<uint64_t>(getuid()) << 32) | static_cast<uint32_t>(sender);
}

// The pieces of a dump: the time line, the PC line, the signal line and the
// frame lines, checked for form; returns the seconds of the time line and
// the address of the signal line through the out parameters.
struct DumpModule {
  uint64_t load_bias = 0, code_start = 0, code_end = 0;
  std::string build_id;  // "-" when the module has none
  std::string path;
};

struct ParsedDump {
  uint64_t seconds = 0;
  uint64_t pc = 0;
  std::string pc_symbol;
  std::string signal_name;
  uint64_t address = 0;
  long pid = 0;
  std::vector<std::string> frames;
  std::vector<uint64_t> frame_addresses;
  std::vector<DumpModule> modules;
  std::string crash_time;       // "YYYY-MM-DD HH:MM:SS.uuuuuu"
  std::string crash_offset;     // "+HHMM" or "-HHMM"
  uint64_t crash_unix_seconds = 0;
  std::string crash_unix_micros;  // the six digits after the point

  // The module whose code holds address, or null.
  const DumpModule* ModuleOf(uint64_t address) const {
    for (const DumpModule& m : modules) {
      if (address >= m.code_start && address < m.code_end) return &m;
    }
    return nullptr;
  }
};

inline ParsedDump ParseDump(const std::vector<std::string>& lines) {
  ParsedDump dump;
  EXPECT_GE(lines.size(), 4u);
  if (lines.size() < 4) return dump;
  std::vector<std::string> m;
  const std::string time_line =
      R"re(\*\*\* Aborted at ([0-9]+) \(unix time\) try "date -d @([0-9]+)" if you are using GNU date \*\*\*)re";
  EXPECT_TRUE(crashtest::FullMatch(lines[0], time_line, &m)) << lines[0];
  if (m.size() == 3) {
    EXPECT_EQ(m[1], m[2]);
    dump.seconds = std::stoull(m[1]);
  }
  // The interrupted program counter, in the frame line's layout.
  m.clear();
  EXPECT_TRUE(crashtest::FullMatch(lines[1], R"re(PC: @ ( *0x([0-9a-f]+)) (.+))re", &m)) << lines[1];
  if (m.size() == 4) {
    EXPECT_EQ(m[1].length(), 18u) << lines[1];
    dump.pc = std::stoull(m[2], nullptr, 16);
    dump.pc_symbol = m[3];
  }
  const std::string signal_line =
      R"re(\*\*\* ([^ ]+) \(@0x([0-9a-f]+)\) received by PID ([0-9]+) \(TID 0x[0-9a-f]+\) stack trace: \*\*\*)re";
  m.clear();
  EXPECT_TRUE(crashtest::FullMatch(lines[2], signal_line, &m)) << lines[2];
  if (m.size() == 4) {
    dump.signal_name = m[1];
    dump.address = std::stoull(m[2], nullptr, 16);
    dump.pid = std::stol(m[3]);
  }
  // Four blanks, "@ ", an 18-wide right-aligned address, a blank, a name.
  const std::string frame_line = R"re(    @ ( *0x([0-9a-f]+)) (.+))re";
  size_t i = 3;
  for (; i < lines.size() && lines[i].rfind("*** Modules", 0) != 0; ++i) {
    m.clear();
    EXPECT_TRUE(crashtest::FullMatch(lines[i], frame_line, &m)) << lines[i];
    if (m.size() == 4) {
      EXPECT_EQ(m[1].length(), 18u) << lines[i];
      dump.frame_addresses.push_back(std::stoull(m[2], nullptr, 16));
      dump.frames.push_back(m[3]);
    }
  }
  // The module section and the crash time close the dump.
  EXPECT_LT(i, lines.size()) << "no module section";
  if (i >= lines.size()) return dump;
  EXPECT_EQ(lines[i], "*** Modules (load bias, code range, GNU build id, path): ***");
  const std::string module_line =
      R"re(    0x([0-9a-f]+) 0x([0-9a-f]+)-0x([0-9a-f]+) ([0-9a-f]+|-) (.+))re";
  for (++i; i < lines.size() && lines[i].rfind("*** Crash time ", 0) != 0; ++i) {
    m.clear();
    EXPECT_TRUE(crashtest::FullMatch(lines[i], module_line, &m)) << lines[i];
    if (m.size() == 6) {
      dump.modules.push_back({std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16),
                              std::stoull(m[3], nullptr, 16), m[4], m[5]});
    }
  }
  EXPECT_EQ(i + 1, lines.size()) << "the crash time line must end the dump";
  if (i >= lines.size()) return dump;
  m.clear();
  EXPECT_TRUE(crashtest::FullMatch(
      lines[i],
      R"re(\*\*\* Crash time ([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}) ([+-][0-9]{4}) \(([0-9]+)\.([0-9]{6}) unix time\) \*\*\*)re",
      &m))
      << lines[i];
  if (m.size() == 5) {
    dump.crash_time = m[1];
    dump.crash_offset = m[2];
    dump.crash_unix_seconds = std::stoull(m[3]);
    dump.crash_unix_micros = m[4];
    EXPECT_EQ(dump.crash_time.substr(20), dump.crash_unix_micros);
  }
  return dump;
}

// Whether some frame names function (demangled or not).
inline bool FramesName(const ParsedDump& dump, const std::string& function) {
  for (const std::string& frame : dump.frames) {
    if (frame.find(function) != std::string::npos) return true;
  }
  return false;
}

#endif  // LIBLOG_TESTS_CRASH_CHILD_H
