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
// line has no NUL in it), while a commit word's top byte is zero.
//
// A reader pauses the writers and waits until none is in the ring, so it
// copies records that nothing writes into. A writer held up for a whole
// lap of the ring between its reservation and its stores blanks what it
// wrote over newer records before it leaves (see Put). A writer that did
// not leave in time (preempted for long, or the crashing thread itself)
// may still change a record during the copy: the record read again after
// the copy, and the head, tell the reader so (see Load below).
#include "crash/recent_lines.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/process.h"
#include "platform/read_mostly_lock.h"

namespace logcore {
namespace recent {

std::atomic<int> g_lowest_kept{kOff};

namespace {

// Above zero while a reader copies the ring: writers keep nothing then.
std::atomic<int> g_paused{0};

// Writers in the ring, counted per thread slot so that threads on
// different CPUs do not pass a counter's cache line around. A reader
// pauses the writers and waits for these to drain, so it copies a ring
// that nothing writes into.
struct alignas(64) WritersInFlight {
  std::atomic<int> count{0};
};
WritersInFlight g_in_flight[platform::kThreadSlots];
// How long a reader waits for writers to leave (a thread preempted in the
// middle of its record, or the crashing thread itself if it was in one)
// before it copies anyway, trusting the checks of each record alone.
constexpr int kMostWaits = 1000;  // of 20 to 100 µs each

constexpr uint64_t kLengthTag = 1ULL << 63;
constexpr uint64_t kPadding = ~0ULL;
constexpr size_t kWordBytes = sizeof(uint64_t);
// How often a reader overtaken by the writers starts again behind them.
constexpr int kMostCatchUps = 8;

struct Ring {
  size_t words = 0;
  uint64_t* slots = nullptr;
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

// The ring's words are read and written with atomic accesses (relaxed, or
// as the commit word asks), except for the text of a record that does not
// reach round the ring's end: that is one memcpy between the fences of its
// commit word. A reader may race that copy; it reads words as they are,
// and the commit word and the head tell it afterwards whether any of them
// changed under it, in which case the line is left out. Under the thread
// sanitizer, which cannot see that check, the text is stored word by word.
uint64_t Load(const uint64_t* word, int order = __ATOMIC_RELAXED) {
  return __atomic_load_n(word, order);
}
void Store(uint64_t* word, uint64_t value, int order = __ATOMIC_RELAXED) {
  __atomic_store_n(word, value, order);
}
const uint64_t& Slot(Ring* ring, uint64_t position) {
  return ring->slots[position % ring->words];
}
// Whether writers that reserved up to head may have written over the
// words at stream position y (they went a whole ring past it).
bool Overtaken(const Ring* ring, uint64_t y, uint64_t head) {
  return head > ring->words && y < head - ring->words;
}

// A forked child has copies of its parent's lines; they are not its own.
// Nor are its parent's writers, of which only the forking thread exists
// in the child, and it is in no record.
void EmptyRingInChild() {
  for (WritersInFlight& slot : g_in_flight) slot.count.store(0, std::memory_order_relaxed);
  g_paused.store(0, std::memory_order_relaxed);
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
  fresh->slots = new (std::nothrow) uint64_t[words];
  if (fresh->slots == nullptr) {
    delete fresh;
    return -1;
  }
  fresh->words = words;
  fresh->replaced = ring;
  for (size_t i = 0; i < words; ++i) Store(&fresh->slots[i], 0);
  g_ring.store(fresh, std::memory_order_release);
  g_lowest_kept.store(min_prio);
  // The ring it replaces is not freed: a writer or a crash handler on
  // another thread may still be inside it. A host sizes the ring at
  // set-up, so what is left behind is bounded by its calls.
  return 0;
}

namespace {

// The last, partial word of a line (rest bytes, 1 to 7, ending at end),
// padded. One load and a shift where the line has a whole word before
// its end, which every line with a prefix has.
inline uint64_t TailWord(const char* end, size_t length, size_t rest) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (length >= kWordBytes) {
    uint64_t word;
    memcpy(&word, end - kWordBytes, kWordBytes);
    const unsigned kept = static_cast<unsigned>(8 * rest);
    return (word >> (64 - kept)) | (kPadding << kept);
  }
#else
  (void)length;
#endif
  uint64_t word = kPadding;
  memcpy(&word, end - rest, rest);
  return word;
}

// Zeros the words of the record at stream position p: a zero word is
// neither a commit word of its place nor text, so a reader leaves out
// every record that holds one.
__attribute__((noinline)) void Blank(Ring* ring, uint64_t p, uint64_t record_words) {
  for (uint64_t i = 0; i < record_words; ++i) {
    Store(&ring->slots[(p + i) % ring->words], 0);
  }
}

// Writes the record of a line of 1 to kMaxLineLength bytes.
inline void Put(Ring* ring, const char* line, size_t length) {
  const size_t whole = length / kWordBytes;
  const size_t rest = length % kWordBytes;
  const uint64_t record_words = 2 + whole + (rest != 0 ? 1 : 0);
  const uint64_t p = ring->head.fetch_add(record_words, std::memory_order_relaxed);
  const size_t words = ring->words;
  uint64_t* const slots = ring->slots;
  size_t index = static_cast<size_t>(p % words);
  uint64_t* const commit = &slots[index];
  Store(commit, 2 * p + 1);
  // The open commit word (and the reservation before it) is seen before
  // any word of the text.
  std::atomic_thread_fence(std::memory_order_release);
  const uint64_t tail = rest != 0 ? TailWord(line + length, length, rest) : 0;
  if (__builtin_expect(index + record_words <= words, 1)) {
    // The usual record, short of the ring's end: words in a row.
    uint64_t* const out = slots + index + 1;
    Store(out, kLengthTag | length);
#if defined(__SANITIZE_THREAD__)
    for (size_t i = 0; i < whole; ++i) {
      uint64_t word;
      memcpy(&word, line + i * kWordBytes, kWordBytes);
      Store(out + 1 + i, word);
    }
#else
    memcpy(out + 1, line, whole * kWordBytes);
#endif
    if (rest != 0) Store(out + 1 + whole, tail);
  } else {
    if (++index == words) index = 0;
    Store(&slots[index], kLengthTag | length);
    for (size_t i = 0; i < whole; ++i) {
      if (++index == words) index = 0;
      uint64_t word;
      memcpy(&word, line + i * kWordBytes, kWordBytes);
      Store(&slots[index], word);
    }
    if (rest != 0) {
      if (++index == words) index = 0;
      Store(&slots[index], tail);
    }
  }
  Store(commit, 2 * p + 2, __ATOMIC_RELEASE);
  // A writer held up between its reservation and its stores (preempted,
  // on a loaded machine) for a whole lap of the ring has just written
  // over newer records, and nothing in those records shows it: their
  // header may predate its stores. It blanks what it wrote, so the
  // records it reached are left out instead of read torn. The fence
  // makes its stores visible before it reads the head: a reservation the
  // head does not show yet will write over them.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (__builtin_expect(ring->head.load(std::memory_order_relaxed) > p + words, 0)) {
    Blank(ring, p, record_words);
  }
}

// A line longer than the ring keeps: its start, ending in a newline.
__attribute__((noinline)) void PutCut(Ring* ring, const char* line) {
  char cut[kMaxLineLength];
  memcpy(cut, line, kMaxLineLength - 1);
  cut[kMaxLineLength - 1] = '\n';
  Put(ring, cut, kMaxLineLength);
}

}  // namespace

void Keep(const char* line, size_t length) {
  Ring* ring = g_ring.load(std::memory_order_acquire);
  if (ring == nullptr || length == 0) return;
  std::atomic<int>& in_flight = g_in_flight[platform::ThreadSlot()].count;
  in_flight.fetch_add(1, std::memory_order_seq_cst);
  // Either a pausing reader sees this writer in flight, or this writer
  // sees the pause (both sides are sequentially consistent).
  if (__builtin_expect(g_paused.load(std::memory_order_seq_cst) == 0, 1)) {
    if (__builtin_expect(length > kMaxLineLength, 0)) {
      PutCut(ring, line);
    } else {
      Put(ring, line, length);
    }
  }
  in_flight.fetch_sub(1, std::memory_order_release);
}

namespace {

// A word shaped like a record's header: a commit word (top byte zero) or a
// length word (the tag and a length that fits a line). Text is neither
// unless a line holds NUL bytes where a header has its zeros.
inline bool IsHeaderWord(uint64_t word) {
  return (word >> 56) == 0 || (word & ~kLengthTag) <= kMaxLineLength;
}

// Copies the text of the record at y into scratch. False when a word of it
// is blank or a record's header: a writer held up for a lap has written
// into this record after it was complete (see Put).
bool CopyText(Ring* ring, uint64_t y, uint64_t text_words, char* scratch) {
  for (uint64_t i = 0; i < text_words; ++i) {
    const uint64_t word = Load(&Slot(ring, y + 2 + i));
    if (IsHeaderWord(word)) return false;
    memcpy(scratch + i * kWordBytes, &word, kWordBytes);
  }
  return true;
}

// Whether the record at y still holds what was copied, read again after
// the copy; and whether any writer has reserved past its lap. Only a
// writer that did not leave the ring in time can change it meanwhile.
bool Unchanged(Ring* ring, uint64_t y, uint64_t committed, uint64_t length_word,
               uint64_t text_words, const char* scratch) {
  std::atomic_thread_fence(std::memory_order_acquire);
  if (Load(&Slot(ring, y)) != committed || Load(&Slot(ring, y + 1)) != length_word) return false;
  for (uint64_t i = 0; i < text_words; ++i) {
    const uint64_t word = Load(&Slot(ring, y + 2 + i));
    if (memcmp(scratch + i * kWordBytes, &word, kWordBytes) != 0) return false;
  }
  return !Overtaken(ring, y, ring->head.load(std::memory_order_relaxed));
}

// Reads the lines of a ring that no writer is in (see ForEachLine).
size_t ReadLines(Ring* ring, char* scratch, void (*visit)(void*, const char*, size_t),
                 void* context) {
  const uint64_t words = ring->words;
  const uint64_t head = ring->head.load(std::memory_order_acquire);
  uint64_t y = head > words ? head - words : 0;
  const uint64_t floor = ring->floor.load(std::memory_order_acquire);
  if (y < floor) y = floor;
  size_t visited = 0;
  uint64_t end = head;
  int catch_ups = 0;
  while (y < end) {
    // Writers that went round the ring while this read was on its way
    // (the crash writer syncs its file between pieces) have overwritten
    // what it would read next: it goes on from half a ring behind them,
    // taking the newer lines up to where they are now, a few times at most
    // so that the read ends while they go on writing.
    const uint64_t now = ring->head.load(std::memory_order_relaxed);
    if (Overtaken(ring, y, now)) {
      if (catch_ups == kMostCatchUps) break;
      ++catch_ups;
      y = now - words / 2;
      if (y < floor) y = floor;
      end = now;
      continue;
    }
    const uint64_t committed = Load(&Slot(ring, y), __ATOMIC_ACQUIRE);
    if (committed != 2 * y + 2) {
      ++y;
      continue;
    }
    const uint64_t length_word = Load(&Slot(ring, y + 1));
    const uint64_t length = length_word & ~kLengthTag;
    const uint64_t text_words = (length + kWordBytes - 1) / kWordBytes;
    if ((length_word & kLengthTag) == 0 || length == 0 || length > kMaxLineLength ||
        y + 2 + text_words > end) {
      ++y;
      continue;
    }
    if (!CopyText(ring, y, text_words, scratch) ||
        !Unchanged(ring, y, committed, length_word, text_words, scratch)) {
      ++y;
      continue;
    }
    visit(context, scratch, static_cast<size_t>(length));
    ++visited;
    y += 2 + text_words;
  }
  return visited;
}

// Keeps writers out of the ring and waits, a bounded time, for those in
// it to leave.
void PauseWriters() {
  g_paused.fetch_add(1, std::memory_order_seq_cst);
  for (int waits = 0; waits < kMostWaits; ++waits) {
    bool drained = true;
    for (WritersInFlight& slot : g_in_flight) {
      if (slot.count.load(std::memory_order_seq_cst) != 0) drained = false;
    }
    if (drained) return;
    platform::SleepBriefly();
  }
}

void ResumeWriters() { g_paused.fetch_sub(1, std::memory_order_release); }

}  // namespace

size_t ForEachLine(char* scratch, void (*visit)(void*, const char*, size_t), void* context) {
  if (!IsOn()) return 0;
  Ring* ring = g_ring.load(std::memory_order_acquire);
  if (ring == nullptr) return 0;
  // Writers wait while the lines are read: the lines from before the
  // read are what the reader wants (a crash report would otherwise get
  // the ones other threads write while it waits for the disk), and a
  // writer held up for a lap would otherwise blank a record while it is
  // being read. The checks of each record stay for a writer that did not
  // leave in time.
  // A visit may throw (a dump collects the lines into strings): the
  // writers are let in again all the same.
  struct Paused {
    Paused() { PauseWriters(); }
    ~Paused() { ResumeWriters(); }
  } paused;
  return ReadLines(ring, scratch, visit, context);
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
  // The lines are read with the writers paused (see ForEachLine), so the
  // other threads, which go on logging while each piece of the report
  // waits for the disk, neither overwrite the lines from before the crash
  // nor overtake the reader. A host that recovers from the signal gets
  // the ring back as the section ends.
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
