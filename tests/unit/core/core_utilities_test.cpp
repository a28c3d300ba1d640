// Runtime utilities: program name, clocks, pids, raw logging, glob matching,
// verbose levels, stack traces, symbol names and the crash reason.
#include <gtest/gtest.h>
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "core/config/utilities_internal.h"
#include "logcore/flags.h"
#include "logcore/log_message.h"
#include "logcore/raw_logging.h"
#include "logcore/symbolize.h"
#include "logcore/utilities.h"
#include "logcore/vlog.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace logcore {
namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;


using testsupport::FullMatch;

// The thread id as the raw prefix shows it, right-aligned in five columns: 123 gets two leading
// spaces, and a longer id is not cut. Sixteen bytes are enough for the ten digits of the largest
// 32-bit number.
std::string Tid5() {
  char buf[16];
  snprintf(buf, sizeof(buf), "%5u", static_cast<unsigned>(GetTID()));
  return buf;
}

TEST(UtilitiesTest, ProgramNameFollowsInitialisation) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    EXPECT_STREQ(ProgramInvocationShortName(), "UNKNOWN");
    EXPECT_FALSE(IsLoggingInitialized());
    // The short name points into this array instead of being a copy, so the array must last as
    // long as logging is initialised.
    static const char kArgv0[] = "/usr/bin/app";
    InitLoggingUtilities(kArgv0);
    EXPECT_STREQ(ProgramInvocationShortName(), "app");
    // The directory part is nine characters long. This compares addresses, where the check above
    // compares text.
    EXPECT_EQ(ProgramInvocationShortName(), kArgv0 + 9) << "points into the caller's string";
    EXPECT_TRUE(IsLoggingInitialized());
    ShutdownLoggingUtilities();
    EXPECT_STREQ(ProgramInvocationShortName(), "UNKNOWN");
    InitLoggingUtilities("again");  // allowed after a shutdown
    EXPECT_STREQ(ProgramInvocationShortName(), "again");
  })));
}

TEST(UtilitiesDeathTest, InitialisingTwiceOrShuttingDownFirstIsFatal) {
  EXPECT_DEATH(
      {
        FLAGS_logtostderr = true;  // the message itself, not a log file
        InitLoggingUtilities("app");
        InitLoggingUtilities("app");
      },
      "Check failed: !IsLoggingInitialized\\(\\) You called InitLogging\\(\\) twice!");
  // Needs a process in which logging was never initialised, which is why the tests here that
  // initialise it do so in a child.
  EXPECT_DEATH(ShutdownLoggingUtilities(),
               "Check failed: IsLoggingInitialized\\(\\) You called ShutdownLogging\\(\\) "
               "without calling InitLogging\\(\\) first!");
}

TEST(UtilitiesTest, ClocksAndNames) {
  // A cycle is one microsecond here, so the number comes back unchanged.
  EXPECT_EQ(UsecToCycles(123456789), 123456789);
  const time_t first = time(nullptr);
  // The wall time is read between two cycle readings, so once those are turned into seconds it
  // must lie between them, ends included.
  const int64_t before = CycleClock_Now();
  const double wall = WallTime_Now();
  const int64_t after = CycleClock_Now();
  const time_t last = time(nullptr);
  EXPECT_GE(wall, before * 0.000001);
  EXPECT_LE(wall, after * 0.000001);
  // The same clock as time(), which reads seconds (a coarser clock, a
  // moment behind) before and after: however long the calls took between.
  EXPECT_GE(wall, static_cast<double>(first) - 1.0);
  EXPECT_LT(wall, static_cast<double>(last) + 2.0);

  // A path without a slash is its own base name, and one that ends in a slash has an empty one.
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {{"/a/b/c.cc", "c.cc"}, {"c.cc", "c.cc"}, {"dir/", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_STREQ(const_basename(c.path), c.base) << c.path;

  EXPECT_EQ(GetTID(), platform::CurrentThreadId());
  EXPECT_EQ(GetMainThreadPid(), getpid());
}

TEST(UtilitiesTest, ForkedChildSeesNewPidOnce) {
  const int parent = GetMainThreadPid();
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    // The fork copied the remembered pid, so the child first sees its parent's. PidHasChanged()
    // reports the difference and stores the new pid in one go, so these four checks only hold in
    // this order.
    EXPECT_EQ(GetMainThreadPid(), parent);
    EXPECT_TRUE(PidHasChanged());
    EXPECT_EQ(GetMainThreadPid(), getpid());
    EXPECT_FALSE(PidHasChanged());
  })));
  // The child updated its own copy only; nothing has changed for the parent.
  EXPECT_FALSE(PidHasChanged());
}

TEST(RawLogTest, PrefixAndThresholds) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    CapturedFd err(2);
    // Before initialisation even INFO is written to standard error, whatever the flags say.
    RawLog__(INFO, "/src/dir/file.cc", 42, "before init %d", 1);
    std::string before = err.Stop();
    // A raw line carries zeros in place of date and time, and the base name of the file instead of
    // its path.
    EXPECT_EQ(before, "I00000000 00:00:00.000000 " + Tid5() + " file.cc:42] RAW: before init 1\n");

    InitLoggingUtilities("app");
    struct Case {
      LogSeverity severity;
      bool logtostderr, alsologtostderr;
      bool written;
    };
    // Once initialised, ERROR is written without help from a flag, while INFO and WARNING need one
    // of the two.
    const Case cases[] = {
        {INFO, false, false, false},   {WARNING, false, false, false},
        {ERROR, false, false, true},   {INFO, true, false, true},
        {WARNING, false, true, true},
    };
    for (const Case& c : cases) {
      FLAGS_logtostderr = c.logtostderr;
      FLAGS_alsologtostderr = c.alsologtostderr;
      // A new capture for each case keeps the output of one from being counted for the next.
      CapturedFd capture(2);
      RawLog__(c.severity, "f.cc", 7, "msg");
      std::string text = capture.Stop();
      if (c.written) {
        EXPECT_EQ(text, std::string(1, LogSeverityNames[c.severity][0]) +
                            "00000000 00:00:00.000000 " + Tid5() + " f.cc:7] RAW: msg\n");
      } else {
        EXPECT_EQ(text, "") << c.severity;
      }
    }
  })));
}

TEST(RawLogTest, OverlongMessageIsReplacedByErrorText) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    // More than a raw message can hold. The text is replaced as a whole, so not even its beginning
    // is printed.
    const std::string huge(5000, 'z');
    CapturedFd err(2);
    RAW_LOG(ERROR, "%s", huge.c_str());
    std::string text = err.Stop();
    // The whole output has to match, so a leftover z or a second line would fail. The class []]
    // stands for a plain closing bracket.
    EXPECT_TRUE(FullMatch(text,
                          "E00000000 00:00:00\\.000000 +[0-9]+ core_utilities_test\\.cpp:[0-9]+[]] RAW: "
                          "RAW_LOG ERROR: The Message was too long!\n"))
        << text.substr(0, 200);
  })));
}

TEST(RawLogDeathTest, FatalRecordsCrashReasonAndEnds) {
  EXPECT_EXIT(
      {
        InstallFailureFunction([] {
          // Runs in the dying process, where the result can only be passed on as an exit code: 42
          // if the recorded reason is right, 43 if not.
          const CrashReason* reason = internal::GetCrashReason();
          bool ok = reason != nullptr && reason->line_number == 99 &&
                    strcmp(reason->message, "boom 5\n") == 0 && reason->depth > 0;
          _exit(ok ? 42 : 43);
        });
        RawLog__(FATAL, "x.cc", 99, "boom %d", 5);
      },
      testing::ExitedWithCode(42), "F00000000 00:00:00.000000 +[0-9]+ x.cc:99. RAW: boom 5");
}

TEST(UtilitiesTest, CrashReasonFirstCallerWins) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    // The address itself is kept, as the last check shows, so the objects are static and stay
    // valid until the child exits.
    static CrashReason first, second;
    EXPECT_EQ(internal::GetCrashReason(), nullptr);
    SetCrashReason(&first);
    SetCrashReason(&second);
    EXPECT_EQ(internal::GetCrashReason(), &first);
  })));
}

TEST(VlogTest, SafeFNMatch) {
  // A star stands for any run of characters, even none, and a question mark for exactly one. One
  // star may be left over when the text is used up, but not two: a* matches a, while a** does not.
  struct Case {
    const char* pattern;
    const char* str;
    bool match;
  } cases[] = {
      {"net*", "network", true}, {"n?t", "net", true},  {"net", "ne", false},
      {"a*", "a", true},         {"a*", "abc", true},   {"a**", "a", false},
      {"*", "", true},           {"", "", true},        {"", "x", false},
      {"a*c", "abbbc", true},    {"a*c", "abbb", false}, {"?", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SafeFNMatch_(c.pattern, strlen(c.pattern), c.str, strlen(c.str)), c.match)
        << c.pattern << " vs " << c.str;
  }
}

TEST(VlogTest, ModuleLevelsFromFlagAndSetVLOGLevel) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    FLAGS_v = 0;
    // The middle entry has no number. The one after it must still take effect, which the disk site
    // below checks.
    FLAGS_vmodule = "net=2,bad=x,disk*=1";
    // Each call site keeps a pointer to its level, null until resolved. The name looked up for
    // src/net-inl.h is net, without directory, -inl and extension.
    int32_t* net_site = nullptr;
    // The first call parses the flag, so it resolves but does not cache yet.
    EXPECT_TRUE(InitVLOG3__(&net_site, &fLI::FLAGS_v, "src/net-inl.h", 2));
    EXPECT_EQ(net_site, nullptr);
    // Level 3 is above the 2 set for net, so the answer is no, but this call does cache the level.
    EXPECT_FALSE(InitVLOG3__(&net_site, &fLI::FLAGS_v, "src/net-inl.h", 3));
    ASSERT_NE(net_site, nullptr);
    EXPECT_EQ(*net_site, 2);

    int32_t* disk_site = nullptr;
    EXPECT_TRUE(InitVLOG3__(&disk_site, &fLI::FLAGS_v, "/a/diskio.cc", 1));
    int32_t* other_site = nullptr;
    EXPECT_FALSE(InitVLOG3__(&other_site, &fLI::FLAGS_v, "other.cc", 1));
    // With no matching entry the site points at the flag itself, so it follows later changes of
    // FLAGS_v.
    EXPECT_EQ(other_site, &fLI::FLAGS_v);
  })));
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    FLAGS_v = 0;
    FLAGS_vmodule = "net=2";
    int32_t* site = nullptr;
    InitVLOG3__(&site, &fLI::FLAGS_v, "net.cc", 1);  // parses the flag
    FLAGS_v = 5;
    // The return value is the level that held before: 2 from the module entry, although FLAGS_v is
    // now 5.
    EXPECT_EQ(SetVLOGLevel("net", 3), 2);
    InitVLOG3__(&site, &fLI::FLAGS_v, "net.cc", 1);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(*site, 3);
    EXPECT_EQ(SetVLOGLevel("cache", 1), 5) << "no entry: FLAGS_v";
    int32_t* cache_site = nullptr;
    // The call above added an entry for cache, so level 1 is on and level 2 is off even with
    // FLAGS_v at 5.
    EXPECT_TRUE(InitVLOG3__(&cache_site, &fLI::FLAGS_v, "cache.cc", 1));
    EXPECT_FALSE(InitVLOG3__(&cache_site, &fLI::FLAGS_v, "cache.cc", 2));
    // An entry whose pattern matches the given one answers for it and is
    // left unchanged; no entry is added.
    EXPECT_EQ(SetVLOGLevel("disk*", 1), 5);
    EXPECT_EQ(SetVLOGLevel("diskio", 4), 1);
    int32_t* disk_site = nullptr;
    InitVLOG3__(&disk_site, &fLI::FLAGS_v, "diskio.cc", 1);
    ASSERT_NE(disk_site, nullptr);
    // Still the level given for disk*, not the 4 asked for with diskio.
    EXPECT_EQ(*disk_site, 1);
  })));
}

// Stands for the formatting step that asks for a dump: neither it nor the
// dump itself appears, so the first frame is the return address into our
// caller.
__attribute__((noinline)) void DumpFromFormattingStep(std::string* out, void** ret) {
  *ret = __builtin_return_address(0);
  // This function is kept out of line, so the address saved above lies in the test that called it.
  DumpStackTraceToString(out);
  // If the dump were the last action, the compiler could jump to it and drop this frame, and the
  // trace would then start one caller too far out.
  asm volatile("" ::: "memory");  // no tail call
}

TEST(StackTraceTest, DumpStartsAtTheCallerOfTheFormattingStep) {
  std::string dump;
  void* ret = nullptr;
  DumpFromFormattingStep(&dump, &ret);
  char expected[32];
  snprintf(expected, sizeof(expected), "%p", ret);
  std::vector<std::string> lines = testsupport::SplitLines(dump);
  ASSERT_FALSE(lines.empty());
  // Only the first line is searched: with one frame too many or too few, the address would be
  // missing from it.
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0] << " vs " << expected;
}

TEST(StackTraceTest, DumpLinesAndSymbolNames) {
  std::string dump;
  DumpStackTraceToString(&dump);
  ASSERT_FALSE(dump.empty());
  const std::string symbolized = "    @ +0x[0-9a-f]+  .+";
  for (const std::string& line : testsupport::SplitLines(dump)) {
    EXPECT_TRUE(FullMatch(line, symbolized)) << line;
    EXPECT_EQ(line.find('@'), 4u);
    // The address is right-aligned in 18 columns after "    @ ".
    EXPECT_EQ(line.compare(24, 2, "  "), 0) << line;
    // Four spaces, the @ and a space take columns 0 to 5, so an address aligned right in 18
    // columns ends in column 23.
    EXPECT_NE(line[23], ' ') << line;
  }
  // libc's start-up frames are dynamic symbols, so at least one is named.
  EXPECT_NE(dump.find("__libc_start"), std::string::npos) << dump;

  // This runs in the test process itself, so the flag is put back right after the dump, before any
  // check and before later tests.
  FLAGS_symbolize_stacktrace = false;
  std::string bare;
  DumpStackTraceToString(&bare);
  FLAGS_symbolize_stacktrace = true;
  for (const std::string& line : testsupport::SplitLines(bare)) {
    EXPECT_TRUE(FullMatch(line, "    @ +0x[0-9a-f]+")) << line;
  }

  void* frames[8];
  EXPECT_GT(GetStackTrace(frames, 8, 0), 0);
  // Skipping more frames than the stack has gives zero, not an error value.
  EXPECT_EQ(GetStackTrace(frames, 8, 1000), 0);
}

TEST(SymbolizeTest, NamesDemangledAndFitsBuffer) {
  char out[256];
  // The inner cast settles the function type before the address becomes the untyped pointer that
  // Symbolize() takes.
  void* terminate = reinterpret_cast<void*>(static_cast<void (*)()>(&std::terminate));
  ASSERT_TRUE(Symbolize(terminate, out, sizeof(out)));
  EXPECT_STREQ(out, "std::terminate()");
  ASSERT_TRUE(Symbolize(reinterpret_cast<void*>(&abort), out, sizeof(out)));
  // A C name is not mangled and comes out as it is. Its five letters need six bytes with the
  // terminator, so the size of 5 below is one short.
  EXPECT_STREQ(out, "abort");
  // Too small for the mangled name: no answer.
  EXPECT_FALSE(Symbolize(reinterpret_cast<void*>(&abort), out, 5));
  // Room for the mangled name only: it is kept undemangled.
  ASSERT_TRUE(Symbolize(terminate, out, 16));
  // The mangled name has 15 characters and just fits into 16 bytes with its terminator; the
  // readable form has 16 and would need 17.
  EXPECT_STREQ(out, "_ZSt9terminatev");
  // An address on the stack belongs to no function, so there is no name to find.
  int local = 0;
  EXPECT_FALSE(Symbolize(&local, out, sizeof(out)));
  // A negative size ends the process, where a size that is merely too small returns false.
  EXPECT_DEATH(Symbolize(terminate, out, -1), "");
}

TEST(StackTraceDeathTest, FailureFunctionDumpsStackAndAborts) {
  // Both ends are checked: the process dies by SIGABRT, and standard error holds a trace line
  // whose address is followed by the gap before a symbol name.
  EXPECT_EXIT(
      {
        InitLoggingUtilities("app");
        LogMessage::Fail();
      },
      testing::KilledBySignal(SIGABRT), "    @ +0x[0-9a-f]+  ");
}

}  // namespace
}  // namespace logcore
