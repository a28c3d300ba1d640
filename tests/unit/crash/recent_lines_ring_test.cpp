// The ring's records as a reader finds them: every length of line at every
// place of the ring (its end included), a line longer than the ring keeps,
// and lines read while other threads write.
#include "crash/recent_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using logcore::recent::Configure;
using logcore::recent::ForEachLine;
using logcore::recent::Keep;
using logcore::recent::kMaxLineLength;
using logcore::recent::kMinBytes;

void Collect(void* context, const char* line, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
}

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  std::vector<char> scratch(kMaxLineLength);
  ForEachLine(scratch.data(), Collect, &lines);
  return lines;
}

// An empty ring of the smallest size.
void StartEmpty() {
  ASSERT_EQ(0, Configure(0, 2));
  ASSERT_EQ(0, Configure(kMinBytes, 2));
  ASSERT_TRUE(Lines().empty());
}

// Line n: n's digits, then letters up to a length of 1 to 70 bytes that
// steps with n, ending in a newline (the shortest lines are the newline or
// a digit and the newline).
std::string NumberedLine(size_t n) {
  const size_t length = 1 + n % 70;
  std::string line = std::to_string(n) + ":";
  for (char c = 'a'; line.size() + 1 < length; c = c == 'z' ? 'a' : c + 1) line += c;
  line.resize(length - 1);
  return line + "\n";
}

TEST(RecentLinesRing, EveryLengthAtEveryPlaceReadsBackAsKept) {
  StartEmpty();
  // Lengths that do not divide the ring: over a few laps each length
  // meets the ring's end at another word and every tail size.
  std::vector<std::string> kept;
  for (size_t n = 0; n < 6000; ++n) {
    kept.push_back(NumberedLine(n));
    Keep(kept.back().data(), kept.back().size());
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  // The newest lines, in order, each as kept; only the oldest fall out.
  ASSERT_LE(lines.size(), kept.size());
  const size_t first = kept.size() - lines.size();
  size_t bytes = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(kept[first + i], lines[i]) << "line " << i;
    bytes += lines[i].size();
  }
  EXPECT_LE(bytes, kMinBytes);
  // Those lines take about 35 bytes of text and 16 of record words each:
  // a ring of 16 KiB holds a few hundred.
  EXPECT_GT(lines.size(), 200u);
}

TEST(RecentLinesRing, LineLongerThanTheRingKeepsIsCutAndEndsItsLine) {
  StartEmpty();
  const std::string lines_kept[] = {"before\n", std::string(kMaxLineLength + 900, 'x') + "\n",
                                    "after\n"};
  for (const std::string& line : lines_kept) Keep(line.data(), line.size());
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("before\n", lines[0]);
  EXPECT_EQ(std::string(kMaxLineLength - 1, 'x') + "\n", lines[1]);
  EXPECT_EQ("after\n", lines[2]);
}

// A reader keeps the writers out while it reads; one whose visit throws
// (a dump collecting into strings, out of memory) lets them in again.
TEST(RecentLinesRing, ReaderWhoseVisitThrowsLetsTheWritersIn) {
  StartEmpty();
  Keep("before\n", 7);
  std::vector<char> scratch(kMaxLineLength);
  EXPECT_THROW(ForEachLine(
                   scratch.data(),
                   [](void*, const char*, size_t) { throw std::runtime_error("no memory"); },
                   nullptr),
               std::runtime_error);
  Keep("after\n", 6);
  EXPECT_EQ((std::vector<std::string>{"before\n", "after\n"}), Lines());
}

// A writer's line tells its own text: "<writer> <n> " then letters that
// follow from both, to a length that steps with n.
std::string WriterLine(int writer, size_t n) {
  std::string line = std::to_string(writer) + " " + std::to_string(n) + " ";
  const size_t length = line.size() + 1 + (n * 7 + static_cast<size_t>(writer)) % 90;
  for (char c = static_cast<char>('a' + (n + static_cast<size_t>(writer)) % 26);
       line.size() + 1 < length; c = c == 'z' ? 'a' : c + 1) {
    line += c;
  }
  return line + "\n";
}

bool IsWriterLine(const std::string& line) {
  int writer = -1;
  size_t n = 0;
  if (sscanf(line.c_str(), "%d %zu ", &writer, &n) != 2 || writer < 0 || writer > 3) return false;
  return line == WriterLine(writer, n);
}

TEST(RecentLinesRing, ReaderRacingWritersSeesOnlyWholeLines) {
  StartEmpty();
  constexpr int kWriters = 4;
  std::atomic<int> running{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &running] {
      for (size_t n = 0; n < 20000; ++n) {
        const std::string line = WriterLine(w, n);
        Keep(line.data(), line.size());
      }
      running.fetch_sub(1);
    });
  }
  // Reads while they write, then once after they are done. A read keeps
  // the writers out while it copies, so they get time between reads to go
  // round the ring many times: a writer held up for a lap meanwhile (the
  // machine is loaded) writes into newer records, which no read may take.
  std::string torn;
  do {
    for (const std::string& line : Lines()) {
      if (!IsWriterLine(line) && torn.empty()) torn = line;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  } while (running.load() > 0);
  for (std::thread& t : writers) t.join();
  EXPECT_EQ("", torn);
  const std::vector<std::string> last = Lines();
  ASSERT_FALSE(last.empty());
  for (const std::string& line : last) ASSERT_TRUE(IsWriterLine(line)) << line;
}

}  // namespace
