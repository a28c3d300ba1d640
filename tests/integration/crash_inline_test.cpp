// A crash inside code inlined two levels deep, in a program built with
// optimisation: the viewer resolves the crash's one address to all three
// functions, each with its own line (the fault, then the line of each
// call), the same as elfutils' eu-stack -i on a core of the same crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logview.h"
#include "output.h"
#include "support/test_support.h"

namespace {

using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;

// One function at an address, as a tool names it.
struct Function {
  std::string address, function, file;
  int line;
  bool operator==(const Function& o) const {
    return address == o.address && function == o.function && file == o.file && line == o.line;
  }
};

void PrintTo(const Function& f, std::ostream* os) {
  *os << f.address << " " << f.function << " " << f.file << ":" << f.line;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int SourceLine(const std::string& marker) {
  return testsupport::LineHolding(INLINE_TARGET_SOURCE, marker);
}

using testsupport::Capture;

// "#4  0x000055dd62fe31ef inlinesite::Store(int volatile*, int)" and, on
// the next line, "    /path/inline_target.cpp:18:11".
std::vector<Function> EuStackFrames(const std::string& output) {
  std::vector<Function> frames;
  std::vector<std::string> lines = SplitLines(output);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("#", 0) != 0) continue;
    size_t x = lines[i].find(" 0x");
    if (x == std::string::npos) continue;
    size_t end = lines[i].find(' ', x + 1);
    Function f;
    f.address = lines[i].substr(x + 1, end - x - 1);
    // Without leading zeros, as the crash file writes addresses.
    size_t digit = f.address.find_first_not_of('0', 2);
    f.address = "0x" + (digit == std::string::npos ? "0" : f.address.substr(digit));
    f.function = end == std::string::npos ? "" : lines[i].substr(end + 1);
    f.line = 0;
    if (i + 1 < lines.size() && lines[i + 1].rfind("    ", 0) == 0) {
      std::string where = lines[i + 1].substr(4);
      size_t colon = where.find(':');
      f.file = where.substr(0, colon);
      if (colon != std::string::npos) f.line = std::atoi(where.c_str() + colon + 1);
    }
    frames.push_back(f);
  }
  return frames;
}

TEST(CrashInlineTest, EveryInlinedFunctionWithTheLineOfItsCallAsEuStackGivesIt) {
  const std::string core_pattern = ReadFile("/proc/sys/kernel/core_pattern");
  if (core_pattern.empty() || core_pattern[0] == '|' || core_pattern.find('/') != std::string::npos)
    GTEST_SKIP() << "core files go elsewhere on this machine (" << core_pattern << ")";
  ASSERT_EQ(system("command -v eu-stack >/dev/null"), 0)
      << "eu-stack (elfutils) is needed: scripts/setup.sh test installs it";

  // The crash dumps a core in the test's own directory.
  TempDir dir;
  const std::string root = dir / "logs";
  testsupport::ChildOptions options;
  options.cwd = dir.path();
  // The sanitizers' runtimes turn core files off unless told.
  options.env = {{"ASAN_OPTIONS", "disable_coredump=0:detect_leaks=0"},
                 {"TSAN_OPTIONS", "disable_coredump=0"}};
  options.capture = true;
  options.merge_error_into_output = true;
  options.prepare = [] {
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    testsupport::LeaveFaultSignalsToTheLibrary();
  };
  const testsupport::ChildResult target =
      testsupport::RunProgram(INLINE_TARGET, {INLINE_TARGET, root}, options);
  const int status = target.status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  std::string core;
  for (const std::string& name : testsupport::ListDir(dir.path()))
    if (name == "core" || name.rfind("core.", 0) == 0) core = dir / name;
  if (core.empty()) GTEST_SKIP() << "no core file was written (core_pattern " << core_pattern << ")";
  std::string crash;
  for (const std::string& name : ListFilesRecursive(root))
    if (name.find("crash-inline_target-") != std::string::npos) crash = root + "/" + name;
  ASSERT_FALSE(crash.empty());

  // The viewer's frames, as JSON fields.
  logview::StringOutput out, err;
  ASSERT_EQ(logview::RunLogview({"--format=json", crash}, &out, &err, false), 0) << err.text();
  nlohmann::json record = nlohmann::json::parse(out.text());
  std::vector<Function> viewer;
  std::string fault_address;
  for (const nlohmann::json& f : record["crash"]["frames"]) {
    if (!f["function"].is_string() || !f["file"].is_string()) continue;
    viewer.push_back(Function{f["address"], f["function"], BaseName(f["file"]), f["line"]});
    if (f["function"] == "inlinesite::Store(int volatile*, int)") {
      fault_address = f["address"];
      EXPECT_EQ(f["inlined"], true) << f;
      EXPECT_EQ(f["module"], "inline_target") << f;
      EXPECT_TRUE(f["build_id"].is_string() && f["offset"].is_string()) << f;
    }
  }
  ASSERT_FALSE(fault_address.empty()) << record.dump(1);
  auto at = [&](const std::vector<Function>& frames, const std::string& address) {
    std::vector<Function> chosen;
    for (const Function& f : frames)
      if (f.address == address) chosen.push_back(f);
    return chosen;
  };
  const std::vector<Function> expected = {
      {fault_address, "inlinesite::Store(int volatile*, int)", "inline_target.cpp",
       SourceLine("INLINE: fault")},
      {fault_address, "inlinesite::Forward(int volatile*, int)", "inline_target.cpp",
       SourceLine("INLINE: call of Store")},
      {fault_address, "inlinesite::Outer(int volatile*)", "inline_target.cpp",
       SourceLine("INLINE: call of Forward")},
  };
  EXPECT_EQ(at(viewer, fault_address), expected) << record.dump(1);

  // eu-stack on the core: the same functions and lines at the same address.
  const std::string stack =
      Capture("eu-stack -i -s --core=" + core + " -e " + INLINE_TARGET + " 2>/dev/null");
  std::vector<Function> eu = at(EuStackFrames(stack), fault_address);
  for (Function& f : eu) f.file = BaseName(f.file);
  EXPECT_EQ(eu, expected) << stack;

  // Text output shows each function on a line of its own, the inlined ones
  // marked.
  logview::StringOutput text, text_err;
  ASSERT_EQ(logview::RunLogview({"-n", crash}, &text, &text_err, false), 0) << text_err.text();
  const std::string store_line = "inline_target.cpp:" + std::to_string(expected[0].line) +
                                 " (inline_target+0x";
  EXPECT_NE(text.text().find("PC: @ "), std::string::npos);
  size_t store = text.text().find(store_line);
  ASSERT_NE(store, std::string::npos) << text.text();
  EXPECT_NE(text.text().find("[inlined]", store), std::string::npos);
  EXPECT_NE(text.text().find("inlinesite::Outer(int volatile*) at "), std::string::npos);
}

}  // namespace
