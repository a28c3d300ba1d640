// The recent-lines ring: the last lines of the process, those below the
// level gate included, kept in memory as the log file would hold them, so
// that a crash report (and a host that asks) can show what the process was
// doing just before.
//
// Writers reserve a record with one fetch_add on the ring's head and
// publish it with a commit word. A reader (the failure signal handler
// among them) keeps writers out while it reads and waits a moment for
// those in the ring to leave; it takes only records whose commit word is
// complete and unchanged after the copy, and that no later writer can have
// reached, so a line being written at that moment is left out, never torn.
// The reader takes no lock and allocates nothing; a writer that does not
// leave in time (the crashing thread itself, say) delays it by at most a
// tenth of a second.
//
// Thread safety: Keep and the readers may run on any thread at any time;
// Configure is for the host's set-up (any thread, but not racing itself).
#ifndef LIBLOG_CRASH_RECENT_LINES_H
#define LIBLOG_CRASH_RECENT_LINES_H

#include <atomic>
#include <cstddef>

namespace logcore {
namespace recent {

// Bounds of the ring's size in bytes (0 turns it off) and of the lowest
// priority kept (V to F).
constexpr size_t kMinBytes = 16 * 1024;
constexpr size_t kMaxBytes = 64 * 1024 * 1024;
constexpr int kLowestPriority = 2;
constexpr int kHighestPriority = 8;
// The longest line kept; a longer one is cut and still ends in a newline.
constexpr size_t kMaxLineLength = 4096;

// The lowest priority kept, or kOff while the ring is off. Writers test
// it inline, so a line costs one load and compare while the ring is off.
constexpr int kOff = 1 << 30;
extern std::atomic<int> g_lowest_kept;

inline bool Wants(int prio) { return prio >= g_lowest_kept.load(std::memory_order_relaxed); }
inline bool IsOn() { return g_lowest_kept.load(std::memory_order_relaxed) != kOff; }

// bytes 0: off. Otherwise a ring of bytes (rounded down to 8) keeping
// lines of min_prio and above. A new size starts an empty ring; the same
// size keeps the lines it has. Returns 0, or -1 (nothing changed) for
// values out of the bounds above or when memory for the ring is short.
int Configure(size_t bytes, int min_prio);

// Copies one finished line (prefix to final newline) into the ring.
void Keep(const char* line, size_t length);

// Calls visit for each complete line in the ring, oldest first, with a
// copy of it in scratch (kMaxLineLength bytes). Lines written meanwhile
// are not kept. Async-signal-safe. Returns the number of lines visited.
size_t ForEachLine(char* scratch, void (*visit)(void* context, const char* line, size_t length),
                   void* context);

// The crash report's section: a header, the lines, an end line, written
// through write in pieces of a few KiB. Nothing while the ring is off.
// Async-signal-safe, no lock, no allocation.
void WriteSection(void (*write)(const char* data, int size));

// The section's first and last lines, as readers look for them.
constexpr char kSectionHeader[] = "*** Recent lines (oldest first): ***\n";
constexpr char kSectionEnd[] = "*** End of recent lines ***\n";

}  // namespace recent
}  // namespace logcore

#endif  // LIBLOG_CRASH_RECENT_LINES_H
