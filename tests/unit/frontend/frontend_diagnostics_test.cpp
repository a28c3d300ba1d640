// The log* convenience family and its own level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/recording_backend.h"
#include "support/test_support.h"
#include "vostel/log.h"

using testsupport::RecordingBackend;

namespace {

// Checks the log* functions through the recording backend: a test sets the level, makes calls,
// then inspects the return values and what the backend received. The level belongs to the process
// and outlives a test, so SetUp and TearDown both put it back to 5. The close in TearDown empties
// the slots that Install filled. The check of writes before initialisation runs in a child, so
// removing the variable there leaves the other tests alone.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable exempts writes from initialisation; the recording backend
    // stands in the slots.
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    RecordingBackend::Install();
    setLogLevel(5);
  }
  void TearDown() override {
    setLogLevel(5);
    vostelLogClose();
  }
};

TEST_F(DiagnosticsTest, EachFunctionWritesAtItsPriorityWhenTheLevelAllows) {
  setLogLevel(0);
  struct Case {
    int (*call)();
    int prio;
  } cases[] = {
      {[] { return logV("t", "%s", "v"); }, 2}, {[] { return logD("t", "%s", "d"); }, 3},
      {[] { return logM("t", "%s", "m"); }, 4}, {[] { return logI("t", "%s", "i"); }, 5},
      {[] { return logW("t", "%s", "w"); }, 6}, {[] { return logE("t", "%s", "e"); }, 7},
      {[] { return logF("t", "%s", "f"); }, 8}, {[] { return logD_str("t", "ds"); }, 3},
      {[] { return logI_str("t", "is"); }, 5},  {[] { return logW_str("t", "ws"); }, 6},
      {[] { return logE_str("t", "es"); }, 7},
  };
  for (const Case& c : cases) {
    // Cleared per case, so the size of 1 below counts this call alone.
    RecordingBackend::Clear();
    EXPECT_EQ(c.call(), 0);
    auto calls = RecordingBackend::Calls();
    ASSERT_EQ(calls.size(), 1u) << c.prio;
    EXPECT_EQ(calls[0].logId, 0);
    EXPECT_EQ(calls[0].prio, c.prio);
    EXPECT_EQ(calls[0].tag, "t");
    // Each level above the priority silences the function.
    setLogLevel(c.prio + 1);
    RecordingBackend::Clear();
    // A silenced call returns 0, just like a delivered one, so only the empty recording tells them
    // apart.
    EXPECT_EQ(c.call(), 0);
    EXPECT_TRUE(RecordingBackend::Calls().empty()) << c.prio;
    // Without this, logF would leave the level at 9 and the next case, logD_str at priority 3,
    // would be silenced.
    setLogLevel(0);
  }
}

TEST_F(DiagnosticsTest, DefaultLevelAndTheBackendsResult) {
  EXPECT_EQ(getLogLevel(), 5);
  EXPECT_EQ(logD("net", "x"), 0);
  EXPECT_EQ(logM("net", "x"), 0);
  EXPECT_TRUE(RecordingBackend::Calls().empty());
  RecordingBackend::Result() = 17;
  EXPECT_EQ(logI("net", "%d", 7), 17);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].msg, "7");
  EXPECT_EQ(calls[0].tag, "net");
}

TEST_F(DiagnosticsTest, SilencedLevelStillSendsTraceEvents) {
  setLogLevel(9);
  EXPECT_EQ(logF("t", "f"), 0);
  EXPECT_EQ(logE_str("t", "e"), 0);
  EXPECT_EQ(logT(3, "trace"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].vec);
  EXPECT_EQ(calls[0].logId, 255);
}

TEST_F(DiagnosticsTest, TheTwoLevelsAreIndependent) {
  setLogLevel(2);
  EXPECT_EQ(vostelGetLogLevel(), 5);
  // This second level is not restored by the fixture, so the test sets it back to 5 itself.
  EXPECT_EQ(vostelSetLogLevel(8), 8);
  EXPECT_EQ(getLogLevel(), 2);
  vostelSetLogLevel(5);
  setLogLevel(-3);  // any value is stored
  EXPECT_EQ(getLogLevel(), -3);
}

TEST_F(DiagnosticsTest, FormattedTextIsCutTo1023BytesUnformattedIsNot) {
  std::string text(1500, 'z');
  logI("t", "%s", text.c_str());
  logI_str("t", text.c_str());
  logW("t", "%s", "");
  EXPECT_EQ(logW_str("t", nullptr), 0);
  // Null text or a null format returns 0 without reaching the backend, while the empty string
  // above does reach it: five calls, three records.
  EXPECT_EQ(logE("t", nullptr), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].msg, std::string(1023, 'z'));
  EXPECT_EQ(calls[1].msg, text);
  EXPECT_EQ(calls[2].msg, "");
}

TEST(DiagnosticsBeforeInit, WritesAreRefusedLikeAnyOther) {
  int status = testsupport::RunInChild([] {
    unsetenv("VOSTEL_LOG_BACKEND");
    RecordingBackend::Install();
    EXPECT_EQ(logI("t", "x"), -1);
    EXPECT_TRUE(RecordingBackend::Calls().empty());
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

TEST(PriorityToChar, Table) {
  // The index is the priority: expected[2] is 'V', expected[8] is 'F'.
  const char expected[] = "??VDMIWEFS";
  for (int p = 0; p <= 9; ++p) EXPECT_EQ(priorityToChar(static_cast<unsigned char>(p)), expected[p]);
  EXPECT_EQ(priorityToChar(10), '?');
  EXPECT_EQ(priorityToChar(255), '?');
}

}  // namespace
