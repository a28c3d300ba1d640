// Crash reports end to end: a real host program built with debug
// information logs and crashes; its crash file must land in the crash
// day's directory with a PC line and module section that lead the viewer
// to the faulting function and source line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/crash_child.h"
#include "crash_symbolize.h"
#include "logview.h"
#include "output.h"
#include "support/logview_run.h"
#include "support/test_support.h"

namespace {

using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs the target on root with the scenario; its own output is captured.
testsupport::ChildResult RunTarget(
    const std::string& root, const std::string& scenario,
    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  testsupport::ChildOptions options;
  for (const auto& [name, value] : env) options.env.push_back({name, value.c_str()});
  options.capture = true;
  options.merge_error_into_output = true;
  options.prepare = testsupport::LeaveFaultSignalsToTheLibrary;
  return testsupport::RunProgram(CRASH_TARGET, {CRASH_TARGET, root, scenario}, options);
}

int SourceLine(const std::string& marker) {
  return testsupport::LineHolding(CRASH_TARGET_SOURCE, marker);
}

std::vector<std::string> CrashFiles(const std::string& root) {
  std::vector<std::string> found;
  for (const std::string& path : ListFilesRecursive(root))
    if (path.find("crash-crash_target-") != std::string::npos) found.push_back(path);
  return found;
}

using testsupport::View;
using testsupport::ViewResult;

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real != nullptr ? real : path;
  free(real);
  return out;
}

// The viewer's PC line of a crash file: "PC: @ 0x... <resolution>".
std::string ResolvedPcLine(const std::string& view_output) {
  for (const std::string& line : SplitLines(view_output)) {
    size_t at = line.find("PC: @ ");
    if (at != std::string::npos) return line.substr(at);
  }
  return "";
}

// "... at FILE:LINE (module+0x...)": the line number, or 0.
int LineAfter(const std::string& text, const std::string& file) {
  size_t at = text.find(file + ":");
  if (at == std::string::npos) return 0;
  return std::atoi(text.c_str() + at + file.size() + 1);
}

// A sanitizer's runtime instruments every store and keeps frames on stacks
// of its own, so in a sanitized build the instruction that runs into the
// guard page of a deep recursion can lie in the runtime rather than in the
// target. The report is still right when its first frame in the target's
// code is the faulting function.
bool IsSanitizerRuntime(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  for (const char* runtime : {"libasan.", "libtsan.", "libubsan.", "libclang_rt."})
    if (name.rfind(runtime, 0) == 0) return true;
  return false;
}

// The first of the lines that holds "(crash_target+0x": the PC line and
// then the frame lines, in order.
std::string FirstTargetLine(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    if (line.find("(crash_target+0x") != std::string::npos) return line;
  return "";
}

struct Scenario {
  const char* name;
  const char* function;       // as the viewer names it, demangled
  const char* first_marker;   // the fault lies on a line between these
  const char* last_marker;
  bool second_thread;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class CrashReportTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashReportTest, CrashFileLandsAndResolvesToTheFaultingLine) {
  const Scenario s = GetParam();
  TempDir dir;
  const std::string root = dir / "logs";
  const std::string day_before = testsupport::Today();
  // The fault's frames on the thread's own stack: with the address
  // sanitizer's fake stacks (its use-after-return check, on by default in
  // newer runtimes) a deep recursion runs out of stack inside the runtime's
  // frame allocator, more frames above the target's than a summary shows.
  const char* asan = getenv("ASAN_OPTIONS");
  const testsupport::ChildResult crashed = RunTarget(
      root, s.name,
      {{"ASAN_OPTIONS",
        std::string(asan != nullptr ? asan : "") + ":detect_stack_use_after_return=0"}});
  const int status = crashed.status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
      << DescribeStatus(status) << "\n" << crashed.out;

  // In today's directory (either side of a midnight the run straddles),
  // one file.
  const std::vector<std::string> crashes = CrashFiles(root);
  ASSERT_EQ(crashes.size(), 1u) << ::testing::PrintToString(ListFilesRecursive(root));
  EXPECT_TRUE(crashes[0].substr(0, 9) == day_before + "/" ||
              crashes[0].substr(0, 9) == testsupport::Today() + "/")
      << crashes[0];
  const std::string crash_path = root + "/" + crashes[0];
  std::vector<std::string> lines = SplitLines(ReadFile(crash_path));
  ASSERT_GE(lines.size(), 2u);
  std::vector<std::string> header;
  ASSERT_TRUE(crashtest::FullMatch(
      lines[0], R"re(Crash occurred at [0-9-]+ !! pid: ([0-9]+), tid: ([0-9]+), size:[0-9]+)re",
      &header))
      << lines[0];
  EXPECT_EQ(header[1] != header[2], s.second_thread) << lines[0];

  // The PC lies in the target's code (or, sanitized, in the runtime), and
  // the module section names the target with the build id its file on disk
  // carries.
  const ParsedDump dump = ParseDump(std::vector<std::string>(lines.begin() + 1, lines.end()));
  EXPECT_EQ(dump.signal_name, "SIGSEGV");
  const DumpModule* pc_module = dump.ModuleOf(dump.pc);
  ASSERT_NE(pc_module, nullptr) << std::hex << dump.pc;
  const std::string target = RealPath(CRASH_TARGET);
  const bool pc_in_runtime = LIBLOG_SANITIZED && IsSanitizerRuntime(pc_module->path);
  if (!pc_in_runtime) {
    EXPECT_EQ(pc_module->path, target);
  }
  uint64_t first_in_target = dump.pc;
  if (pc_in_runtime) {
    first_in_target = 0;
    for (uint64_t address : dump.frame_addresses) {
      const DumpModule* m = dump.ModuleOf(address);
      if (m != nullptr && m->path == target) {
        first_in_target = address;
        break;
      }
    }
  }
  const DumpModule* module = dump.ModuleOf(first_in_target);
  ASSERT_NE(module, nullptr) << std::hex << first_in_target << "\n" << ReadFile(crash_path);
  EXPECT_EQ(module->path, target);
  EXPECT_EQ(module->build_id, logview::ReadBuildId(CRASH_TARGET));
  EXPECT_FALSE(module->build_id.empty());

  // The viewer names the function and the line of the fault: on the PC
  // line, or, when the PC lies in a sanitizer's runtime, on the first frame
  // in the target.
  ViewResult one = View({crash_path});
  EXPECT_EQ(one.status, 0) << one.err;
  const std::string pc_line = ResolvedPcLine(one.out);
  std::vector<std::string> report_lines = {pc_line};
  if (pc_in_runtime) {
    for (const std::string& l : SplitLines(one.out))
      if (l.find("    @ ") != std::string::npos) report_lines.push_back(l);
  }
  const std::string fault_line = FirstTargetLine(report_lines);
  if (!pc_in_runtime) {
    EXPECT_EQ(fault_line, pc_line);
  }
  EXPECT_NE(fault_line.find(std::string(s.function) + " at "), std::string::npos) << one.out;
  const int line = LineAfter(fault_line, "crash_target.cpp");
  EXPECT_GE(line, SourceLine(s.first_marker)) << fault_line;
  EXPECT_LE(line, SourceLine(s.last_marker)) << fault_line;

  // Merged with the logs, the crash follows the process's last words.
  ViewResult merged = View({root});
  EXPECT_EQ(merged.status, 0) << merged.err;
  const size_t last_words = merged.out.find("last words before the crash");
  const size_t crash_at = merged.out.find("Crash occurred at");
  ASSERT_NE(last_words, std::string::npos) << merged.out;
  ASSERT_NE(crash_at, std::string::npos) << merged.out;
  EXPECT_LT(last_words, crash_at) << merged.out;

  // The summary shows the signal and, first among the top frames in the
  // target (the very first, unless the PC lies in a sanitizer's runtime),
  // the fault.
  ViewResult summary = View({"--summary", root});
  EXPECT_EQ(summary.status, 0) << summary.err;
  const size_t signal = summary.out.find(": *** SIGSEGV (@0x");
  ASSERT_NE(signal, std::string::npos) << summary.out;
  std::vector<std::string> top;
  for (const std::string& l : SplitLines(summary.out.substr(summary.out.find('\n', signal) + 1))) {
    if (l.rfind("      ", 0) != 0) break;
    top.push_back(l);
  }
  ASSERT_FALSE(top.empty()) << summary.out;
  const std::string first_top = pc_in_runtime ? FirstTargetLine(top) : top[0];
  EXPECT_EQ(first_top.find(std::string("      ") + s.function + " at "), 0u) << summary.out;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CrashReportTest,
    ::testing::Values(
        Scenario{"null", "crashsite::storage::WriteThroughNull(int volatile*)", "FAULT: null write",
                 "FAULT: null write", false},
        Scenario{"null-thread", "crashsite::storage::WriteThroughNull(int volatile*)",
                 "FAULT: null write", "FAULT: null write", true},
        Scenario{"recurse", "crashsite::Recurse(int)", "RECURSE: first line",
                 "RECURSE: last line", false},
        Scenario{"recurse-thread", "crashsite::Recurse(int)", "RECURSE: first line",
                 "RECURSE: last line", true}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// A process that started on one day, saw that day's directory archived and
// removed, and crashed on the next: its clock is faked to start just
// before midnight.
TEST(CrashReportDayTest, CrashAfterTheFirstDayWasArchivedLandsInTheCrashDay) {
  ASSERT_STRNE(FAKETIME_LIBRARY, "") << "libfaketime is needed (scripts/setup.sh installs it)";
  TempDir dir;
  const std::string root = dir / "logs";
  const char* asan = getenv("ASAN_OPTIONS");
  const testsupport::ChildResult crashed = RunTarget(
      root, "next-day",
      {{"LD_PRELOAD", FAKETIME_LIBRARY},
       {"FAKETIME", "@2026-03-05 23:59:58"},
       {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
       {"TZ", "UTC"},
       // The preloaded clock comes before the address sanitizer's runtime.
       {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
  const int status = crashed.status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
      << DescribeStatus(status) << "\n" << crashed.out;

  const std::vector<std::string> crashes = CrashFiles(root);
  ASSERT_EQ(crashes.size(), 1u) << ::testing::PrintToString(ListFilesRecursive(root));
  EXPECT_EQ(crashes[0].rfind("20260306/crash-crash_target-20260306-", 0), 0u) << crashes[0];
  struct stat st;
  EXPECT_NE(stat((root + "/20260305").c_str(), &st), 0) << "the archived day came back";
  EXPECT_EQ(stat((root + "/20260305.zip").c_str(), &st), 0);

  const std::vector<std::string> lines = SplitLines(ReadFile(root + "/" + crashes[0]));
  ASSERT_GE(lines.size(), 2u);
  const ParsedDump dump = ParseDump(std::vector<std::string>(lines.begin() + 1, lines.end()));
  EXPECT_EQ(dump.crash_time.substr(0, 10), "2026-03-06");
  EXPECT_EQ(dump.crash_offset, "+0000");
  ASSERT_NE(dump.ModuleOf(dump.pc), nullptr);
  ViewResult one = View({root + "/" + crashes[0]});
  EXPECT_NE(ResolvedPcLine(one.out).find("crashsite::storage::WriteThroughNull(int volatile*) at "),
            std::string::npos)
      << one.out;
}

// A crash file read on another machine: the viewer resolves only against a
// file with the recorded build id, and says why when it finds none.
TEST(CrashReportOfflineTest, ResolvesOnlyAgainstTheSameBuild) {
  TempDir dir;
  const std::string root = dir / "logs";
  const int status = RunTarget(root, "null").status;
  ASSERT_TRUE(WIFSIGNALED(status)) << DescribeStatus(status);
  const std::vector<std::string> crashes = CrashFiles(root);
  ASSERT_EQ(crashes.size(), 1u);
  const std::string original = ReadFile(root + "/" + crashes[0]);
  const std::string target = RealPath(CRASH_TARGET);
  const std::string build_id = logview::ReadBuildId(target);
  ASSERT_FALSE(build_id.empty());
  ASSERT_NE(original.find(" " + build_id + " " + target + "\n"), std::string::npos) << original;

  // Copies of the binary in a debug directory, under another name, found
  // by build id.
  TempDir debug;
  WriteFile(debug / "renamed-copy", ReadFile(target));
  // Only the separate debug information, in the build-id layout.
  TempDir debug_only;
  const std::string debug_file =
      debug_only.path() + "/.build-id/" + build_id.substr(0, 2) + "/" + build_id.substr(2) + ".debug";
  ASSERT_EQ(system(("mkdir -p " + debug_only.path() + "/.build-id/" + build_id.substr(0, 2) +
                    " && objcopy --only-keep-debug " + target + " " + debug_file)
                       .c_str()),
            0);

  std::string other_id = build_id;
  other_id[0] = other_id[0] == 'a' ? 'b' : 'a';
  struct Case {
    const char* label;
    std::string from, to;  // edit of the module line
    std::vector<std::string> extra_args;
    bool resolves;
    const char* says;
  };
  const std::string moved = "/nonexistent/build/crash_target";
  const Case cases[] = {
      {"as recorded", "", "", {}, true, nullptr},
      {"another build at the path", build_id + " " + target, other_id + " " + target, {}, false,
       "build id differs"},
      {"binary missing", " " + target + "\n", " " + moved + "\n", {}, false, "binary not found"},
      {"moved, found in the debug directory", " " + target + "\n", " " + moved + "\n",
       {"--debug-dir=" + debug.path()}, true, nullptr},
      {"moved, its separate debug file in the debug directory", " " + target + "\n",
       " " + moved + "\n", {"--debug-dir=" + debug_only.path()}, true, nullptr},
      {"another build, debug directory holds only the right one", build_id + " " + target,
       other_id + " " + moved, {"--debug-dir=" + debug.path()}, false, "binary not found"},
  };
  // A dump cut anywhere (a second fault, a full disk) is still read: what
  // is there resolves, and nothing else is invented.
  logview::CrashSymbolizer symbolizer({});
  for (size_t cut = 0; cut <= original.size(); cut += 7) {
    const std::string part = original.substr(0, cut);
    logview::CrashReport report;
    const bool parsed = logview::ParseCrashReport(part, &report);
    EXPECT_EQ(parsed, part.find(" received by PID ") != std::string::npos) << cut;
    const std::string shown = symbolizer.SymbolizeText(part);
    if (!report.has_module_section) {
      EXPECT_EQ(shown, part) << cut;
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = original;
    if (!c.from.empty()) {
      const size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    const std::string copy = dir / "crash-copy.log";
    WriteFile(copy, text);
    std::vector<std::string> args = c.extra_args;
    args.push_back(copy);
    ViewResult run = View(args);
    const std::string pc_line = ResolvedPcLine(run.out);
    if (c.resolves) {
      EXPECT_NE(pc_line.find("crashsite::storage::WriteThroughNull(int volatile*) at "),
                std::string::npos)
          << pc_line;
      EXPECT_EQ(LineAfter(pc_line, "crash_target.cpp"), SourceLine("FAULT: null write"));
    } else {
      // Says why, and names no function: a different build's symbols would
      // be a wrong answer.
      EXPECT_NE(pc_line.find(c.says), std::string::npos) << pc_line;
      EXPECT_NE(pc_line.find("crash_target+0x"), std::string::npos) << pc_line;
      EXPECT_EQ(run.out.find("WriteThroughNull"), std::string::npos) << run.out;
    }
  }
}

}  // namespace

namespace {

// Written by hand: a line and a crash of the same microsecond, and frames
// that fall outside every recorded module.
TEST(CrashReportMergeTest, CrashFollowsLinesOfItsMicrosecondAndNamesUnmappedFrames) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "20250305").c_str(), 0755), 0);
  // Named to sort after the crash file, so only the crash rule orders them.
  WriteFile(dir / "20250305/trace-app-20250305-103000.812.log",
            "2025-03-05 10:30:00.250000 INFO [812:812] [net] last words\n"
            "2025-03-05 10:30:00.250001 INFO [812:813] [net] after\n");
  WriteFile(dir / "20250305/crash-app-20250305-103000.812.812.log",
            "Crash occurred at 20250305-103000 !! pid: 812, tid: 812, size:90\n"
            "*** Aborted at 1741170600 (unix time) try \"date -d @1741170600\" if you are using "
            "GNU date ***\n"
            "PC: @           0x401000 (unknown)\n"
            "*** SIGSEGV (@0x0) received by PID 812 (TID 0x7f00) stack trace: ***\n"
            "    @           0x401000 (unknown)\n"
            "    @           0x9ff000 (unknown)\n"
            "*** Modules (load bias, code range, GNU build id, path): ***\n"
            "    0x0 0x400000-0x500000 0123456789abcdef0123456789abcdef01234567 /gone/app\n"
            "*** Crash time 2025-03-05 10:30:00.250000 +0000 (1741170600.250000 unix time) ***\n");
  ViewResult run = View({"-n", dir.path()});
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "2025-03-05 10:30:00.250000 INFO [812:812] [net] last words");
  EXPECT_EQ(lines[1].rfind("Crash occurred at", 0), 0u) << run.out;
  EXPECT_EQ(lines.back(), "2025-03-05 10:30:00.250001 INFO [812:813] [net] after");
  EXPECT_NE(run.out.find("    @           0x9ff000 (not resolved: address 0x9ff000 is in no "
                         "recorded module)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("PC: @           0x401000 app+0x401000 (not resolved: binary not "
                         "found: /gone/app with build id 0123456789abcdef"),
            std::string::npos)
      << run.out;
}

}  // namespace
