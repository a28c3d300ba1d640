// logview --export as a support engineer receives it: an archive written
// only into its own new file, entries that other zip readers take as the
// library's day archives, and crash frames resolved where the binaries
// were, so that the bundle reads the same on a machine without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crash_symbolize.h"
#include "logview.h"
#include "output.h"
#include "support/logview_run.h"
#include "support/test_support.h"

namespace {

using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::View;
using testsupport::ViewResult;

std::string Line(const std::string& when, int pid, const std::string& text) {
  return when + " INFO [" + std::to_string(pid) + ":" + std::to_string(pid) + "] " + text + "\n";
}

using testsupport::Capture;

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(LogViewExportTest, WritesOnlyItsOwnFileWhateverLinksLieBesideIt) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "logs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "logs/20250305").c_str(), 0755), 0);
  WriteFile(dir / "logs/20250305/common-a-20250305-100000.1.log",
            Line("2025-03-05 10:00:00.000000", 1, "[t] exported"));
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  const std::string victim = dir / "victim";
  WriteFile(victim, "not to be touched\n");
  // Links at the names a temporary file beside the target could have.
  const std::string target = dir / "out/support.zip";
  for (const std::string& name :
       {target + ".tmp-" + std::to_string(getpid()), dir / "out/.support.zip.tmp",
        target + ".tmp"})
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0) << name;
  const std::vector<std::string> before = ListDir(dir / "out");

  ViewResult run = View({"--export=" + target, dir / "logs"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(victim), "not to be touched\n");
  struct stat st;
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::vector<std::string> after = ListDir(dir / "out");
  std::vector<std::string> expected = before;
  expected.push_back("support.zip");
  std::sort(expected.begin(), expected.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, expected);  // no temporary file left either
  for (const std::string& name : before) EXPECT_TRUE(IsLink(dir / "out/" + name)) << name;
  EXPECT_EQ(View({"-n", target}).out, "2025-03-05 10:00:00.000000 INFO [1:1] [t] exported\n");

  // A target that is itself a link is not replaced, nor written through.
  const std::string linked = dir / "out/linked.zip";
  ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
  ViewResult refused = View({"--export=" + linked, dir / "logs"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "logview: " + linked + ": is a symbolic link; not replaced\n");
  EXPECT_TRUE(IsLink(linked));
  EXPECT_EQ(ReadFile(victim), "not to be touched\n");
}

int SourceLine(const std::string& marker) {
  return testsupport::LineHolding(CRASH_TARGET_SOURCE, marker);
}

std::string PcLine(const std::string& output) {
  for (const std::string& line : SplitLines(output)) {
    size_t at = line.find("PC: @ ");
    if (at != std::string::npos) return line.substr(at);
  }
  return "";
}

// A host crashes on the user's machine; the user exports; the support
// engineer reads the bundle where the host's binary does not exist.
TEST(LogViewExportTest, BundleOfACrashResolvesAfterTheBinaryIsGone) {
  TempDir dir;
  const std::string binary = dir / "crash_target";
  WriteFile(binary, ReadFile(CRASH_TARGET));
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  const std::string build_id = logview::ReadBuildId(binary);
  ASSERT_FALSE(build_id.empty());
  const std::string root = dir / "logs";
  testsupport::ChildOptions options;
  options.capture = true;
  options.merge_error_into_output = true;
  options.prepare = testsupport::LeaveFaultSignalsToTheLibrary;
  const testsupport::ChildResult target =
      testsupport::RunProgram(binary, {binary, root, "null"}, options);
  const int status = target.status;
  ASSERT_TRUE(WIFSIGNALED(status)) << status << target.out;
  std::string crash;
  for (const std::string& name : ListFilesRecursive(root))
    if (name.find("crash-crash_target-") != std::string::npos) crash = name;
  ASSERT_FALSE(crash.empty());
  // A file whose name is not ASCII, for the entries' UTF-8 flag.
  const std::string day = crash.substr(0, 8);
  WriteFile(root + "/" + day + "/common-grüße-" + day + "-120000.7.log",
            Line(day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2) +
                     " 12:00:00.000000",
                 7, "[t] umlauts"));

  const std::string bundle = dir / "support.zip";
  ViewResult exported = View({"--export=" + bundle, root});
  ASSERT_EQ(exported.status, 0) << exported.err;
  ASSERT_EQ(unlink(binary.c_str()), 0);

  // The crash file alone cannot be resolved any more...
  const std::string fault = "crash_target.cpp:" + std::to_string(SourceLine("FAULT: null write"));
  ViewResult alone = View({root + "/" + crash});
  EXPECT_NE(PcLine(alone.out).find("binary not found"), std::string::npos) << alone.out;
  // ...but the bundle names the function and line, in every output.
  ViewResult text = View({"-n", bundle});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::string pc = PcLine(text.out);
  EXPECT_NE(pc.find("crashsite::storage::WriteThroughNull(int volatile*) at "), std::string::npos)
      << text.out;
  EXPECT_NE(pc.find(fault + " (crash_target+0x"), std::string::npos) << pc;
  ViewResult summary = View({"-s", bundle});
  EXPECT_NE(summary.out.find("      crashsite::storage::WriteThroughNull(int volatile*) at "),
            std::string::npos)
      << summary.out;
  ViewResult json = View({"--format=json", bundle});
  bool found = false;
  for (const std::string& line : SplitLines(json.out)) {
    nlohmann::json r = nlohmann::json::parse(line);
    if (!r.contains("crash")) continue;
    for (const nlohmann::json& f : r["crash"]["frames"]) {
      if (f["function"] != "crashsite::storage::WriteThroughNull(int volatile*)") continue;
      found = true;
      EXPECT_NE(f["file"].get<std::string>().find("crash_target.cpp"), std::string::npos);
      EXPECT_EQ(f["line"], SourceLine("FAULT: null write"));
      EXPECT_EQ(f["module"], "crash_target");
      EXPECT_EQ(f["build_id"], build_id);
      EXPECT_EQ(f["inlined"], false);
    }
  }
  EXPECT_TRUE(found) << json.out;

  // Python's zipfile: every entry made by Unix with a regular file's mode,
  // the name that is not ASCII flagged as UTF-8; the manifest lists the
  // crashed program's module with its build id.
  WriteFile(dir / "check.py",
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for i in z.infolist():\n"
            "    print(i.create_system, oct(i.external_attr >> 16), i.flag_bits & 0x800, i.filename)\n"
            "sys.stdout.write(z.read('MANIFEST.txt').decode())\n");
  const std::string listing = Capture("python3 " + dir / "check.py" + " " + bundle);
  const std::string crash_entry = crash;  // YYYYMMDD/crash-...log
  EXPECT_NE(listing.find("3 0o100644 0 " + crash_entry + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("3 0o100644 0 " + crash_entry + ".frames.json\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("3 0o100644 2048 " + day + "/common-grüße-" + day + "-120000.7.log\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("3 0o100644 0 MANIFEST.txt\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n" + build_id + "\t" + binary + "\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\ncrash\tresolved frames\n" + crash_entry + "\t" + crash_entry +
                         ".frames.json\n"),
            std::string::npos)
      << listing;
}

}  // namespace
