// The recent-lines ring (see recent_lines.h).
//
// The ring is an array of 64-bit words; a line is a record of whole words
// at consecutive positions of an endless stream of words, the ring holding
// the last `words` of them:
//
//   commit word   2p+1 while the line at stream position p is written,
//                 2p+2 once it is complete
//   length word   kLengthTag | the line's length in bytes
//   text          the line's bytes, the last word padded with 0xff
//
// The commit word names its own position, so a reader finds the records
// by it alone: a word left from an earlier lap names another position, a
// length word has its top bit set, and a text word holds no zero byte (a
// line has no NUL in it), while a commit word's top byte is zero. Every
// word is an atomic, written and read relaxed between the fences of the
// commit word, so a reader racing a writer reads words, not torn bytes.
#include "crash/recent_lines.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/process.h"

namespace logcore {
namespace recent {

std::atomic<int> g_lowest_kept{kOff};

namespace {

constexpr uint64_t kLengthTag = 1ULL << 63;
constexpr uint64_t kPadding = ~0ULL;
constexpr size_t kWordBytes = sizeof(uint64_t);

struct Ring {
  size_t words = 0;
  std::atomic<uint64_t>* slots = nullptr;
  // The head on a line of its own: every writer's one fetch_add hits it,
  // and nothing else that is read per line should share its cache line.
  alignas(64) std::atomic<uint64_t> head{0};
  // Positions below it are not this process's lines: a forked child's
  // ring starts empty at the head it inherited.
  alignas(64) std::atomic<uint64_t> floor{0};
  // The ring this one replaced, kept (see Configure).
  Ring* replaced = nullptr;
};

std::atomic<Ring*> g_ring{nullptr};

std::atomic<uint64_t>& Slot(Ring* ring, uint64_t position) {
  return ring->slots[position % ring->words];
}

// A forked child has copies of its parent's lines; they are not its own.
void EmptyRingInChild() {
  Ring* ring = g_ring.load(std::memory_order_acquire);
  if (ring != nullptr) ring->floor.store(ring->head.load(std::memory_order_relaxed));
}

}  // namespace

int Configure(size_t bytes, int min_prio) {
  if (bytes == 0) {
    g_lowest_kept.store(kOff);
    return 0;
  }
  if (bytes < kMinBytes || bytes > kMaxBytes || min_prio < kLowestPriority ||
      min_prio > kHighestPriority) {
    return -1;
  }
  static const bool fork_handler = [] {
    platform::RegisterForkHandlers(nullptr, nullptr, EmptyRingInChild);
    return true;
  }();
  (void)fork_handler;

  const size_t words = bytes / kWordBytes;
  Ring* ring = g_ring.load(std::memory_order_acquire);
  if (ring != nullptr && ring->words == words) {
    // Turned on again after being off: what it held before is no longer
    // the recent past.
    if (!IsOn()) ring->floor.store(ring->head.load());
    g_lowest_kept.store(min_prio);
    return 0;
  }
  Ring* fresh = new (std::nothrow) Ring;
  if (fresh == nullptr) return -1;
  fresh->slots = new (std::nothrow) std::atomic<uint64_t>[words];
  if (fresh->slots == nullptr) {
    delete fresh;
    return -1;
  }
  fresh->words = words;
  fresh->replaced = ring;
  for (size_t i = 0; i < words; ++i) fresh->slots[i].store(0, std::memory_order_relaxed);
  g_ring.store(fresh, std::memory_order_release);
  g_lowest_kept.store(min_prio);
  // The ring it replaces is not freed: a writer or a crash handler on
  // another thread may still be inside it. A host sizes the ring at
  // set-up, so what is left behind is bounded by its calls.
  return 0;
}

void Keep(const char* line, size_t length) {
  Ring* ring = g_ring.load(std::memory_order_acquire);
  if (ring == nullptr || length == 0) return;
  bool cut = false;
  if (length > kMaxLineLength) {
    length = kMaxLineLength;
    cut = true;
  }
  const uint64_t text_words = (length + kWordBytes - 1) / kWordBytes;
  const uint64_t p = ring->head.fetch_add(2 + text_words, std::memory_order_relaxed);
  // One division per line; the words after it follow with a wrap test.
  const size_t words = ring->words;
  size_t index = static_cast<size_t>(p % words);
  std::atomic<uint64_t>& commit = ring->slots[index];
  commit.store(2 * p + 1, std::memory_order_relaxed);
  // The open commit word (and the reservation before it) is seen before
  // any word of the text.
  std::atomic_thread_fence(std::memory_order_release);
  if (++index == words) index = 0;
  ring->slots[index].store(kLengthTag | length, std::memory_order_relaxed);
  // Whole words with fixed-size copies (no call); the last, partial word
  // padded.
  const size_t whole = length / kWordBytes;
  const size_t rest = length - whole * kWordBytes;
  for (size_t i = 0; i < whole; ++i) {
    if (++index == words) index = 0;
    uint64_t word;
    memcpy(&word, line + i * kWordBytes, kWordBytes);
    ring->slots[index].store(word, std::memory_order_relaxed);
  }
  if (rest != 0) {
    if (++index == words) index = 0;
    uint64_t word = kPadding;
    char* bytes = reinterpret_cast<char*>(&word);
    for (size_t i = 0; i < rest; ++i) bytes[i] = line[whole * kWordBytes + i];
    ring->slots[index].store(word, std::memory_order_relaxed);
  }
  if (cut) {
    // A cut line still ends its line: its last byte, in the last word.
    uint64_t word = ring->slots[index].load(std::memory_order_relaxed);
    reinterpret_cast<char*>(&word)[(rest != 0 ? rest : kWordBytes) - 1] = '\n';
    ring->slots[index].store(word, std::memory_order_relaxed);
  }
  commit.store(2 * p + 2, std::memory_order_release);
}

size_t ForEachLine(char* scratch, void (*visit)(void*, const char*, size_t), void* context) {
  if (!IsOn()) return 0;
  Ring* ring = g_ring.load(std::memory_order_acquire);
  if (ring == nullptr) return 0;
  const uint64_t words = ring->words;
  const uint64_t head = ring->head.load(std::memory_order_acquire);
  uint64_t y = head > words ? head - words : 0;
  const uint64_t floor = ring->floor.load(std::memory_order_acquire);
  if (y < floor) y = floor;
  size_t visited = 0;
  while (y < head) {
    const uint64_t committed = Slot(ring, y).load(std::memory_order_acquire);
    if (committed != 2 * y + 2) {
      ++y;
      continue;
    }
    const uint64_t length_word = Slot(ring, y + 1).load(std::memory_order_relaxed);
    const uint64_t length = length_word & ~kLengthTag;
    const uint64_t text_words = (length + kWordBytes - 1) / kWordBytes;
    if ((length_word & kLengthTag) == 0 || length == 0 || length > kMaxLineLength ||
        y + 2 + text_words > head) {
      ++y;
      continue;
    }
    for (uint64_t i = 0; i < text_words; ++i) {
      const uint64_t word = Slot(ring, y + 2 + i).load(std::memory_order_relaxed);
      memcpy(scratch + i * kWordBytes, &word, kWordBytes);
    }
    // The copy is read before the checks: a writer that changed any of it
    // changed the commit word, or reserved past the record's lap.
    std::atomic_thread_fence(std::memory_order_acquire);
    const bool unchanged = Slot(ring, y).load(std::memory_order_relaxed) == committed;
    const uint64_t now = ring->head.load(std::memory_order_relaxed);
    if (!unchanged || (now > words && y < now - words)) {
      ++y;
      continue;
    }
    visit(context, scratch, static_cast<size_t>(length));
    ++visited;
    y += 2 + text_words;
  }
  return visited;
}

namespace {

// The section's text gathered into pieces of a few KiB: the crash writer
// syncs the file after every piece.
struct SectionWriter {
  void (*sink)(const char*, int);
  size_t used = 0;
  char buffer[2 * kMaxLineLength];

  void Flush() {
    if (used > 0) sink(buffer, static_cast<int>(used));
    used = 0;
  }
  void Add(const char* data, size_t length) {
    if (used + length > sizeof(buffer)) Flush();
    memcpy(buffer + used, data, length);
    used += length;
  }
};

void AddLine(void* context, const char* line, size_t length) {
  static_cast<SectionWriter*>(context)->Add(line, length);
}

}  // namespace

void WriteSection(void (*write)(const char*, int)) {
  if (write == nullptr || !IsOn()) return;
  SectionWriter out;
  out.sink = write;
  out.Add(kSectionHeader, sizeof(kSectionHeader) - 1);
  char scratch[kMaxLineLength];
  ForEachLine(scratch, AddLine, &out);
  out.Add(kSectionEnd, sizeof(kSectionEnd) - 1);
  out.Flush();
}

}  // namespace recent
}  // namespace logcore
