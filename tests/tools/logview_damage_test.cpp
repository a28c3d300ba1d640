// logview on damaged and hostile files, in every output mode: nothing
// aborts, each damaged file is named once on standard error, everything
// else is shown, and no control character of a file reaches the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logview.h"
#include "output.h"
#include "support/logview_run.h"
#include "support/test_support.h"

namespace {

using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::View;
using testsupport::ViewResult;

// Counts the places where what begins in text. The search resumes one byte after a match, so
// overlapping matches all count: "aa" is found twice in "aaa". Counting "\n" gives the number of
// ended lines, which is how the tests check that nothing else was written to standard error.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Raw control characters (C0 but tab and line feed, DEL, C1 in UTF-8).
bool HoldsControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed: 0xc2 would then be negative, count as below 0x20, and never equal
    // 0xc2 in the test that follows.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// A whole crash file but for its last line. The tid 813 appears again as 0x32d, and the frame
// address 0x401000 lies in the module's range 0x400000-0x500000. The tests replace exact pieces of
// this text, spaces included, so a change here has to be made in their search strings too.
const char kCrashHead[] =
    "Crash occurred at 20250305-103000 !! pid: 812, tid: 813, size:96\n"
    "*** Aborted at 1741167000 (unix time) try \"date -d @1741167000\" if you are using GNU "
    "date ***\n"
    "PC: @           0x401000 (unknown)\n"
    "*** SIGSEGV (@0x0) received by PID 812 (TID 0x32d) stack trace: ***\n"
    "    @           0x401000 (unknown)\n"
    "*** Modules (load bias, code range, GNU build id, path): ***\n"
    "    0x0 0x400000-0x500000 0123456789abcdef0123456789abcdef01234567 /gone/app\n";
// The closing line of a crash file, 82 bytes long. Dropping the last 40 bytes of a crash leaves
// this line ending just after 10:30:00.250000, before its offset and unix time.
const char kCrashTime[] =
    "*** Crash time 2025-03-05 10:30:00.250000 +0000 (1741170600.250000 unix time) ***\n";

// Replaces the first occurrence alone. When from does not occur, the text comes back unchanged and
// without a failure, so a misspelt from would leave a file undamaged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One damaged file and the note expected for it. Names must differ, since notes are counted by
// path.
struct Damaged {
  const char* name;  // under 20250305/
  std::string content;
  const char* says;  // what the note about it holds
};

// Puts seven damaged files, two hostile ones and a sound one in a single directory and runs each
// mode over all of them, so a file that stopped the reading would also hide the others. The bundle
// written by the export mode is read back at the end.
TEST(LogViewDamageTableTest, EveryOutputModeShowsTheRestAndNamesEachDamagedFileOnce) {
  const std::string crash = std::string(kCrashHead) + kCrashTime;
  const std::vector<Damaged> damaged = {
      // What a full disk or a second fault leaves: the last line cut.
      {"crash-a-20250305-103000.812.813.log",
       crash.substr(0, crash.size() - 40), "cut short"},
      {"crash-b-20250305-103000.812.814.log", crash.substr(0, 200), "before its signal line"},
      {"crash-c-20250305-103000.812.815.log",
       Replaced(crash, "pid: 812,", "pid: 9999999999999999999,"), "process id out of range"},
      {"crash-d-20250305-103000.812.816.log",
       Replaced(crash, "Aborted at 1741167000 (", "Aborted at 99999999999999999999 ("),
       "\"Aborted at\" time is damaged or out of range"},
      {"crash-e-20250305-103000.812.817.log",
       Replaced(crash, "(1741170600.250000 unix", "(99999999999999.250000 unix"),
       "crash time line is cut short, damaged or out of range"},
      {"common-f-20250305-100000.5.log",
       "2025-03-05 10:00:00.000000 INFO [9999999999999999999:5] [t] huge pid\n"
       "2025-03-05 10:00:00.000001 INFO [5:99999999999999999999] [t] huge tid\n",
       "line 1: process id out of range (and 1 more damaged line)"},
      {"common-g-20250305-100000.6.log",
       "2025-03-05 10:00:00.000000 INFO [6:6] [t] before\n"
       "2026-02-30 10:00:00.000000 ERROR [6:6] [t] no such day\n",
       "line 2: no such date or time"},
  };
  // Controls in every field: the file name, the tag, the message, the
  // signal line, a frame and a module path. Hostile, not damaged.
  const std::string esc = "\033]0;title\007\033[2J\xc2\x9b" "1m\x7f";
  // esc contains no slash, so it can be part of a file name. Its literal is split after \x9b
  // because a hex escape takes all hex digits that follow, which would include the 1 of "1m".
  const std::string hostile_name = "common-" + esc + "-20250305-100000.8.log";
  const std::string hostile_crash = "crash-h" + esc + "-20250305-103001.8.8.log";
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "20250305").c_str(), 0755), 0);
  for (const Damaged& d : damaged) WriteFile(dir / ("20250305/" + std::string(d.name)), d.content);
  WriteFile(dir / ("20250305/" + hostile_name),
            "2025-03-05 10:00:01.000000 WARN [8:8] [" + esc + "] text " + esc + "\n");
  // The frame's search string starts with four spaces, so it passes over the "PC: @" line, which
  // holds the same address, and changes the stack frame.
  WriteFile(dir / ("20250305/" + hostile_crash),
            Replaced(Replaced(Replaced(crash, "stack trace: ***", esc + " ***"),
                              "    @           0x401000 (unknown)",
                              "    @           0x401000 " + esc),
                     "/gone/app", "/gone/" + esc));
  WriteFile(dir / "20250305/common-ok-20250305-090000.1.log",
            "2025-03-05 09:00:00.000000 INFO [1:1] [ok] the sound line\n");

  const std::string bundle = dir / "out.zip";
  struct Mode {
    std::vector<std::string> args;
    bool notes;     // reads the lines, so names the damage
    bool escapes;   // safe for a terminal
  };
  // The export comes last: out.zip lies inside the directory being read, and this way it does not
  // exist yet while the other modes run. --follow gets a timeout so that its run ends.
  const std::vector<Mode> modes = {
      {{}, true, true},
      {{"--raw"}, true, false},
      {{"--format=json"}, true, true},
      {{"--summary"}, true, true},
      {{"--follow", "--timeout=0.2", "--interval=50"}, true, true},
      {{"--export=" + bundle}, false, true},
  };
  for (const Mode& mode : modes) {
    std::vector<std::string> args = mode.args;
    args.push_back(dir.path());
    ViewResult run = View(args);
    const std::string label = mode.args.empty() ? "text" : mode.args[0];
    SCOPED_TRACE(label);
    EXPECT_EQ(run.status, 0) << run.err;
    if (mode.notes) {
      for (const Damaged& d : damaged) {
        const std::string path = dir / ("20250305/" + std::string(d.name));
        EXPECT_EQ(Count(run.err, path + ": damaged: "), 1u) << d.name << "\n" << run.err;
        EXPECT_NE(run.err.find(path + ": damaged: "), std::string::npos);
        const size_t at = run.err.find(path + ": damaged: ");
        // EXPECT does not stop the test, and substr throws when given npos, so a missing note has
        // to be caught here.
        if (at != std::string::npos) {
          // Searches the note's own line, so that words from another file's note cannot satisfy
          // the check.
          EXPECT_NE(run.err.substr(at, run.err.find('\n', at) - at).find(d.says),
                    std::string::npos)
              << run.err;
        }
      }
      // With one note per damaged path, seven lines in total mean that the hostile and sound files
      // got none. common-f has two bad lines and still counts once.
      EXPECT_EQ(Count(run.err, "\n"), damaged.size()) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    // Holds for --raw too: its exemption covers standard output, not the file names in the notes.
    EXPECT_FALSE(HoldsControls(run.err)) << run.err;
    if (mode.escapes) {
      EXPECT_FALSE(HoldsControls(run.out)) << run.out;
    }
    if (mode.args.empty() || mode.args[0] == "--follow") {
      // Every file shown: the sound line, and the first line of each of the others.
      EXPECT_NE(run.out.find(": 2025-03-05 09:00:00.000000 INFO [1:1] [ok] the sound line\n"),
                std::string::npos);
      // Six are crash-a to crash-e and the hostile crash; all of them keep their first line.
      EXPECT_EQ(Count(run.out, ": Crash occurred at "), 6u) << run.out;
      // The process id out of range is shown as written, and read as unknown.
      EXPECT_NE(run.out.find("[9999999999999999999:5] [t] huge pid"), std::string::npos);
      // The line with the impossible date follows "| " instead of the ": " before the sound line:
      // it is shown as belonging to the record above it.
      EXPECT_NE(run.out.find("| 2026-02-30 10:00:00.000000 ERROR"), std::string::npos);
      EXPECT_NE(run.out.find("[\\x1b]0;title\\x07\\x1b[2J\\xc2\\x9b1m\\x7f]"), std::string::npos);
    }
    if (label == "--format=json") {
      std::vector<nlohmann::json> records;
      for (const std::string& line : SplitLines(run.out))
        records.push_back(nlohmann::json::parse(line));
      // Six crash files, two lines of common-f, and one record each from common-g, the hostile log
      // and common-ok. The line of common-g with the impossible date starts no record of its own.
      ASSERT_EQ(records.size(), 11u);
      for (const nlohmann::json& r : records) {
        std::string file = r["source"]["file"];
        if (file.find("common-f-") != std::string::npos) {
          // Null for the huge pid and for nothing else: the record with the huge tid still has its
          // pid 5.
          EXPECT_EQ(r["pid"].is_null(), r["message"] == "huge pid") << r;
        }
        // Controls come back byte for byte.
        if (file.find("common-\033]0;") != std::string::npos) {
          // A tag ends at the first "]", which is the second byte of esc, so the lone ESC is what
          // remains of it.
          EXPECT_EQ(r["tag"], "\033");
        }
        if (file.find("crash-h") != std::string::npos) {
          EXPECT_NE(r["crash"]["frames"][0]["symbol"].get<std::string>().find(esc),
                    std::string::npos);
        }
      }
    }
    if (label == "--summary") {
      EXPECT_NE(run.out.find("crash files: 6\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("  (unknown) f "), std::string::npos) << run.out;
    }
  }

  // The export is read back like the directory, with the same notes.
  ViewResult back = View({"--summary", bundle});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find("crash files: 6\n"), std::string::npos) << back.out;
  // Counts the notes without their paths, which name entries of the bundle here and not files of
  // the directory.
  EXPECT_EQ(Count(back.err, ": damaged: "), damaged.size()) << back.err;
}

// An export whose manifest and stored frames are damaged is read all the
// same, with one note for each.
TEST(LogViewDamageTableTest, DamagedBundleManifestAndFrames) {
  TempDir dir;
  const std::string crash = std::string(kCrashHead) + kCrashTime;
  // An empty frames string means that the entry is not written at all, which is what the "missing"
  // case relies on.
  struct Case {
    std::string manifest, frames;
    const char* damaged;  // the entry named, or nothing
    const char* says;
  };
  // Both columns are entry names and must agree with the names written to the zip below. The cases
  // with a bad manifest have no frames entry, which leaves the manifest as the one thing to note.
  const std::string table = "crash\tresolved frames\n20250305/crash-a.log\t20250305/crash-a.log.frames.json\n";
  const std::vector<Case> cases = {
      {"logview export\n\n" + table, "{\"format\": \"logview resolved crash frames 1\", \"frames\": 7}",
       "20250305/crash-a.log.frames.json", "no frames"},
      {"logview export\n\n" + table, "{not json", "20250305/crash-a.log.frames.json",
       "not a file of resolved crash frames"},
      {"logview export\n\n" + table,
       "{\"format\": \"logview resolved crash frames 1\", \"frames\": [{\"address\": \"0x401000\","
       " \"return_address\": false, \"status\": \"resolved\", \"offset\": \"0x1\", \"functions\":"
       " [{\"function\": 7, \"line\": -3}]}]}",
       "20250305/crash-a.log.frames.json", "a frame is damaged"},
      {"logview export\n\ncrash\tresolved frames\n\\x\tzz\n", "", "MANIFEST.txt", "bad resolved frames line"},
      {"logview export\n\nbogus table\n", "", "MANIFEST.txt", "unknown table"},
      {"not ours\n", "", "MANIFEST.txt", "not a manifest"},
      {"logview export\n\n" + table, "", "20250305/crash-a.log.frames.json", "missing"},
  };
  for (const Case& c : cases) {
    const std::string zip_path = dir / "bundle.zip";
    // Mode 0 creates the file anew, so each case replaces the bundle of the one before.
    zipFile zip = zipOpen64(zip_path.c_str(), 0);
    ASSERT_NE(zip, nullptr);
    std::vector<std::pair<std::string, std::string>> entries = {
        {"20250305/crash-a.log", crash}, {"MANIFEST.txt", c.manifest}};
    if (!c.frames.empty()) entries.push_back({"20250305/crash-a.log.frames.json", c.frames});
    for (const auto& [name, content] : entries) {
      zip_fileinfo info{};
      ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, 9),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())),
                ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the zip's central directory, without which a reader cannot find the entries.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    for (const char* mode : {"--no-source", "--summary", "--format=json"}) {
      ViewResult run = View({mode, zip_path});
      SCOPED_TRACE(std::string(mode) + " " + c.says);
      EXPECT_EQ(run.status, 0) << run.err;
      // Position 0 means that the note opens standard error; together with the single line feed
      // checked below, it is all that was written there.
      EXPECT_EQ(run.err.find("logview: " + zip_path + ":" + c.damaged + ": damaged: "), 0u)
          << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(Count(run.err, "\n"), 1u) << run.err;
      // The crash is still shown, resolved as far as this machine can.
      EXPECT_NE(run.out.find("binary not found: /gone/app"), std::string::npos) << run.out;
    }
  }
}

TEST(LogViewDamageTableTest, DatesThatDoNotExistAndHugeNumbersAreRefusedOnTheCommandLine) {
  // 2025 and 2026 are not leap years, April has 30 days, and February 30 is missing even in 2024.
  // The pid exceeds 64 bits. 1e300 is a valid double, so refusing it takes a range check and not
  // just a parse.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--day=2026-02-30"},
                                             {"--pid", "99999999999999999999"},
                                             {"--follow", "--timeout=1e300"},
                                             {"--day", "20250229"},
                                             {"--from", "2025-04-31 10:00"},
                                             {"--to", "2025-13-01"},
                                             {"--from", "2024-02-30T00:00"}}) {
    ViewResult run = View(args);
    EXPECT_EQ(run.status, logview::kExitUsage) << args[0];
    EXPECT_NE(run.err.find(": bad "), std::string::npos) << run.err;
  }
  // The last day of February in a leap year exists.
  TempDir dir;
  ViewResult leap = View({"--day=2024-02-29", dir.path()});
  EXPECT_EQ(leap.status, logview::kExitUnreadable) << leap.err;  // nothing there, but accepted
}

}  // namespace
