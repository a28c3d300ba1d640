// Tracking records and typed events, checked piece by piece as the backend
// receives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/recording_backend.h"
#include "support/test_support.h"
#include "vostel/log.h"

using testsupport::CapturedFd;
using testsupport::RecordedCall;
using testsupport::RecordingBackend;

namespace {

// Checks the records that reach the backend as a list of pieces rather than as one message. The
// helpers build the exact bytes a piece should hold, and the tests compare them with what the
// recording backend kept. The fixture fills the slots and sets the backend's result to 0, and its
// tests neither name a backend nor initialise: for records a filled slot is enough. The last test
// runs without the fixture and closes first, to see the calls with an empty slot.
std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}
// Copies one byte past the text, which c_str() guarantees to be the terminator: "ok" gives three
// bytes.
std::string WithNul(const std::string& s) { return std::string(s.c_str(), s.size() + 1); }

class TrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingBackend::Install();
    RecordingBackend::Result() = 0;
  }
  void TearDown() override { vostelLogClose(); }
};

TEST_F(TrackingTest, TrackEventSendsKeyAndValueWithTheirNuls) {
  RecordingBackend::Result() = 42;
  EXPECT_EQ(vostelTrackEvent("login", "ok"), 42);  // the backend's result
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].vec);
  EXPECT_EQ(calls[0].logId, 255);
  EXPECT_EQ(calls[0].prio, 4);
  ASSERT_EQ(calls[0].pieces.size(), 2u);
  EXPECT_EQ(calls[0].pieces[0], WithNul("login"));
  EXPECT_EQ(calls[0].pieces[1], WithNul("ok"));
}

TEST_F(TrackingTest, QuorrelTrackEventUsesItsOwnLogId) {
  EXPECT_EQ(vostelQuorrelTrackEvent("k", "v"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The log id is what sets this call apart from vostelTrackEvent, which sends 255.
  EXPECT_EQ(calls[0].logId, 253);
  EXPECT_EQ(calls[0].pieces[1], WithNul("v"));
}

TEST_F(TrackingTest, LongValueIsCutTo2047BytesPlusNul) {
  std::string value(5000, 'x');
  vostelTrackEvent("k", value.c_str());
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].pieces[1].size(), 2048u);
  EXPECT_EQ(calls[0].pieces[1], std::string(2047, 'x') + std::string(1, '\0'));
}

TEST_F(TrackingTest, TraceEventCarriesTheIdAsFourBytes) {
  EXPECT_EQ(vostelTraceEvent(-7, "boot"), 0);
  EXPECT_EQ(logT(9, "again"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The expected piece is the memory of a 32-bit integer, so the id is compared in the machine's
  // own byte order.
  int32_t id = -7;
  EXPECT_EQ(calls[0].logId, 255);
  EXPECT_EQ(calls[0].prio, 4);
  EXPECT_EQ(calls[0].pieces[0], Bytes(&id, 4));
  EXPECT_EQ(calls[0].pieces[1], WithNul("boot"));
  id = 9;
  EXPECT_EQ(calls[1].pieces[0], Bytes(&id, 4));
}

TEST_F(TrackingTest, EmptyValuesAreRefusedWithAMessage) {
  struct Case {
    const char* name;
    int (*call)();
    // The trace calls return 0 even when they refuse, while the tracking calls return -1.
    int result;
  } cases[] = {
      {"track empty", [] { return vostelTrackEvent("k", ""); }, -1},
      {"track null", [] { return vostelTrackEvent("k", nullptr); }, -1},
      {"quorrel empty", [] { return vostelQuorrelTrackEvent("k", ""); }, -1},
      {"trace empty", [] { return vostelTraceEvent(1, ""); }, 0},
      {"trace null", [] { return vostelTraceEvent(1, nullptr); }, 0},
      {"long no strings", [] { return vostelTrackEventLong(0, 0, "k"); }, -1},
      {"long null first",
       [] { return vostelTrackEventLong(0, 2, "k", (const char*)nullptr, "b"); }, -1},
      {"vector count 0", [] {
         // The array holds a usable string, so the refusal comes from the count alone.
         const char* v[] = {"a"};
         return vostelTrackEventLongVector("k", v, 0);
       }, -1},
  };
  for (const Case& c : cases) {
    // A fresh capture per case shows that each refusal prints its line exactly once.
    CapturedFd out(1);
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(out.Stop(), "snprintf failed\n") << c.name;
  }
  // For the trace cases, whose result is 0, this is the check that nothing was sent.
  EXPECT_TRUE(RecordingBackend::Calls().empty());
}

TEST_F(TrackingTest, TrackEventLongJoinsWithBars) {
  EXPECT_EQ(vostelTrackEventLong(0, 3, "k", "a", "b", "c"), 0);
  // The count decides how many strings are read: three are passed, but with 2 the joined value is
  // "a|b".
  EXPECT_EQ(vostelTrackEventLong(0, 2, "k", "a", "b", "c"), 0);
  // The cast matters: a variadic call does not convert a bare NULL or 0 to a pointer.
  EXPECT_EQ(vostelTrackEventLong(0, 3, "k", "a", (const char*)nullptr, "c"), 0);
  // The first argument selects the kind of record: kind 1 goes out under log id 253, kind 0 under
  // 255.
  EXPECT_EQ(vostelTrackEventLong(1, 1, "k", "v"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].pieces[0], WithNul("k"));
  EXPECT_EQ(calls[0].pieces[1], WithNul("a|b|c"));
  EXPECT_EQ(calls[1].pieces[1], WithNul("a|b"));
  EXPECT_EQ(calls[2].pieces[1], WithNul("a"));  // stops at the first null
  EXPECT_EQ(calls[0].logId, 255);
  EXPECT_EQ(calls[3].logId, 253);
  EXPECT_EQ(calls[3].pieces[1], WithNul("v"));
}

TEST_F(TrackingTest, FrameSamplingSendsEvery600thFrame) {
  struct Case {
    const char* frame;
    int expected;
  } cases[] = {
      {"0", 0}, {"600", 0}, {"1200", 0}, {"1201", -1}, {"599", -1},
      {"  1800", 0}, {"+600", 0}, {"1200abc", 0}, {"abc", 0},  // no number counts as 0
      {"4294967896", 0},                                       // 2^32 + 600: low 32 bits are 600
      {"99999999999999999999999999", -1},                      // saturates, never crashes
  };
  for (const Case& c : cases) {
    RecordingBackend::Clear();
    // Kind 2 takes the string after "frameId" as the frame number and sends only multiples of 600:
    // 1201 leaves 1 and is dropped with -1, while 1200 leaves 0.
    EXPECT_EQ(vostelTrackEventLong(2, 4, "k", "x", "frameId", c.frame, "y"), c.expected) << c.frame;
    auto calls = RecordingBackend::Calls();
    ASSERT_EQ(calls.size(), c.expected == 0 ? 1u : 0u) << c.frame;
    if (!calls.empty()) {
      // The frame text is joined as given, not as the parsed number: "  1800" keeps its spaces.
      EXPECT_EQ(calls[0].pieces[1], WithNul(std::string("x|frameId|") + c.frame + "|y"));
    }
  }
}

TEST_F(TrackingTest, FrameSamplingEdgeCases) {
  // No frame number given: sent.
  EXPECT_EQ(vostelTrackEventLong(2, 2, "k", "x", "y"), 0);
  // The last frame number counts.
  EXPECT_EQ(vostelTrackEventLong(2, 4, "k", "frameId", "1", "frameId", "600"), 0);
  EXPECT_EQ(vostelTrackEventLong(2, 4, "k", "frameId", "600", "frameId", "1"), -1);
  // "frameId" as the last string leaves the number empty (0): sent.
  EXPECT_EQ(vostelTrackEventLong(2, 2, "k", "x", "frameId"), 0);
  // Sampling applies to kind 2 only.
  EXPECT_EQ(vostelTrackEventLong(0, 2, "k", "frameId", "1"), 0);
  // Of the five calls, only the one whose last frame number is 1 was dropped.
  EXPECT_EQ(RecordingBackend::Calls().size(), 4u);
}

TEST_F(TrackingTest, TrackEventLongRefusals) {
  {
    CapturedFd out(1);
    EXPECT_EQ(vostelTrackEventLong(0, 1, nullptr, "a"), -1);
    EXPECT_EQ(vostelTrackEventLong(0, 1, "", "a"), -1);
    EXPECT_EQ(out.Stop(), "Error, track key is invalid.\nError, track key is invalid.\n");
  }
  {
    // An unknown kind is refused silently, whereas a bad key above prints a line for each call.
    CapturedFd out(1);
    EXPECT_EQ(vostelTrackEventLong(3, 1, "k", "a"), -1);
    EXPECT_EQ(vostelTrackEventLong(-1, 1, "k", "a"), -1);
    EXPECT_EQ(out.Stop(), "");
  }
  EXPECT_TRUE(RecordingBackend::Calls().empty());
}

TEST_F(TrackingTest, TrackEventLongVector) {
  const char* values[] = {"a", "b", nullptr, "d"};
  EXPECT_EQ(vostelTrackEventLongVector("k", values, 2), 0);
  EXPECT_EQ(tirraTrackEventLongVector("k", values, 4), 0);  // stops at the null
  {
    CapturedFd out(1);
    EXPECT_EQ(vostelTrackEventLongVector("", values, 2), -1);
    EXPECT_EQ(vostelTrackEventLongVector(nullptr, values, 2), -1);
    EXPECT_EQ(vostelTrackEventLongVector("k", nullptr, 2), -1);  // no values: empty
    // Three refusals but one line: the vector form refuses a bad key without a message, unlike
    // vostelTrackEventLong, so the line comes from the null array.
    EXPECT_EQ(out.Stop(), "snprintf failed\n");
  }
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].pieces[1], WithNul("a|b"));
  EXPECT_EQ(calls[1].pieces[1], WithNul("a|b"));
}

TEST_F(TrackingTest, TypedEventsLayOutTagTypeAndValue) {
  // The zero in the middle shows that the payload is sent by its size and not cut at a NUL.
  const char payload[] = {1, 0, 2};
  EXPECT_EQ(vostelEventWrite(7, payload, sizeof(payload)), 0);
  EXPECT_EQ(vostelEventWriteInt(7, -2), 0);
  EXPECT_EQ(vostelEventWriteLong(7, -1), 0);
  EXPECT_EQ(vostelEventWriteStr(7, "abc"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Each typed event starts with the tag as four bytes, whatever follows it.
  int32_t tag = 7;
  for (const RecordedCall& call : calls) {
    EXPECT_EQ(call.logId, 2);
    EXPECT_EQ(call.prio, 4);
    EXPECT_EQ(call.pieces[0], Bytes(&tag, 4));
  }
  ASSERT_EQ(calls[0].pieces.size(), 2u);
  EXPECT_EQ(calls[0].pieces[1], Bytes(payload, 3));

  int32_t i = -2;
  ASSERT_EQ(calls[1].pieces.size(), 3u);
  // The second piece is a one-byte type: 0 for int, 1 for long and 2 for string. The raw payload
  // of vostelEventWrite has none.
  EXPECT_EQ(calls[1].pieces[1], std::string(1, '\0'));
  EXPECT_EQ(calls[1].pieces[2], Bytes(&i, 4));

  ASSERT_EQ(calls[2].pieces.size(), 3u);
  EXPECT_EQ(calls[2].pieces[1], std::string(1, '\1'));
  // As a 64-bit value, -1 is eight bytes of 0xff, so this also fixes the width of a long.
  EXPECT_EQ(calls[2].pieces[2], std::string(8, '\xff'));

  // A string is sent as its length in four bytes and then the text without a NUL, unlike the
  // tracking values, which carry their NUL.
  uint32_t len = 3;
  ASSERT_EQ(calls[3].pieces.size(), 4u);
  EXPECT_EQ(calls[3].pieces[1], std::string(1, '\2'));
  EXPECT_EQ(calls[3].pieces[2], Bytes(&len, 4));
  EXPECT_EQ(calls[3].pieces[3], "abc");
}

TEST_F(TrackingTest, TypedEventsSendLongDataWholeAndRefuseNulls) {
  // Well beyond the 2047 bytes at which tracking values are cut, so a shared limit would show
  // here.
  std::string text(10000, 'q');
  EXPECT_EQ(vostelEventWriteStr(1, text.c_str()), 0);
  EXPECT_EQ(vostelEventWrite(1, nullptr, 0), 0);  // an empty payload is fine
  EXPECT_EQ(vostelEventWriteStr(1, nullptr), -1);
  // A null pointer is refused only because the size is 5; with size 0 above, it still sends an
  // empty second piece.
  EXPECT_EQ(vostelEventWrite(1, nullptr, 5), -1);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].pieces[3], text);
  EXPECT_EQ(calls[1].pieces[1], "");
}

TEST(TrackingWithoutBackend, EverythingReturnsZeroWhenTheRecordSlotIsEmpty) {
  // The slots are shared by the whole process, so they are emptied here rather than assumed empty.
  vostelLogClose();
  CapturedFd out(1);
  const char* values[] = {"a"};
  EXPECT_EQ(vostelTrackEvent("k", "v"), 0);
  // With the slot filled, a null value gives -1 and a printed line. Here it gives 0 and no output:
  // an empty slot takes precedence over bad arguments.
  EXPECT_EQ(vostelTrackEvent(nullptr, nullptr), 0);
  EXPECT_EQ(vostelQuorrelTrackEvent("k", "v"), 0);
  EXPECT_EQ(vostelTraceEvent(1, "t"), 0);
  EXPECT_EQ(vostelTrackEventLong(0, 1, "k", "v"), 0);
  EXPECT_EQ(vostelTrackEventLongVector("k", values, 1), 0);
  EXPECT_EQ(vostelEventWrite(1, "x", 1), 0);
  EXPECT_EQ(vostelEventWriteInt(1, 1), 0);
  EXPECT_EQ(vostelEventWriteLong(1, 1), 0);
  EXPECT_EQ(vostelEventWriteStr(1, "x"), 0);
  // The same precedence: this call returns -1 when a backend is installed.
  EXPECT_EQ(vostelEventWriteStr(1, nullptr), 0);
  EXPECT_EQ(out.Stop(), "");
}

}  // namespace
