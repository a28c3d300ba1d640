// A line for the recent-lines ring (crash/recent_lines.h) built from its
// priority, tag and text, as the file log would write it: the prefix of
// the moment, the priority's opening ("[D] [" for D), the tag, "] ", the
// text with its line breaks marked, one final newline. For the lines that
// do not pass the core's common-line fast path, which copies its finished
// line instead: those below the level gate, the other backends' lines and
// the file log's messages (FATAL among them).
//
// Header only: the message folder's sources are the core's, and the front
// end and the file log backend both call this.
#ifndef LIBLOG_CORE_MESSAGE_RECENT_LINE_H
#define LIBLOG_CORE_MESSAGE_RECENT_LINE_H

#include <cstddef>
#include <cstring>

#include "core/config/utilities_internal.h"
#include "core/message/line_prefix.h"
#include "crash/failure_context.h"
#include "crash/recent_lines.h"
#include "logcore/log_severity.h"
#include "platform/platform.h"
#include "text/line_breaks.h"

namespace logcore {
namespace internal {

// Severity and opening of priorities V (2) to F (8). V reaches no log
// file; kept, it reads like a D line with its own letter. The openings are
// padded for a copy of eight bytes.
struct RecentLineKind {
  LogSeverity severity;
  char opening[8];
  size_t opening_length;
};
inline constexpr RecentLineKind kRecentLineKinds[] = {
    {INFO, "[V] [", 5},  {INFO, "[D] [", 5}, {INFO, "[M] [", 5}, {INFO, "[", 1},
    {WARNING, "[", 1},   {ERROR, "[", 1},    {FATAL, "[", 1},
};

inline bool IsKeptPriority(int prio) {
  return prio >= recent::kLowestPriority && prio <= recent::kHighestPriority;
}

// A line's buffer: the ring's longest line, and room behind its end for
// the prefix's copies of whole arrays.
constexpr size_t kRecentLineBuffer = recent::kMaxLineLength + 128;
// The most the prefix of the moment and the opening take (the time's
// fields at their widest, the ids' whole text, the longest opening).
constexpr size_t kMaxRecentHead = 128;

// The prefix of the moment and the kind's opening at line; returns where
// the tag goes. The time comes from this thread's breakdown of the current
// second, as on the fast path.
inline __attribute__((always_inline)) char* PutRecentLineHead(char* line,
                                                              const RecentLineKind& kind) {
  const SecondsAndMicros now = ReadClock().at;
  char* p = PutTimeAndWord(line, now.seconds, now.micros, kind.severity);
  ThreadIds* ids = &thread_ids;
  if (__builtin_expect(ids->pid < 0 || ids->forks != platform::ForksSinceLoad(), 0)) {
    const bool first = ids->pid < 0;
    SetThreadIds(ids, platform::CurrentProcessId(), platform::CachedThreadId());
    // The thread's first line: give it what a crash in it will need.
    if (first) PrepareThreadForFailures();
  }
  // Whole arrays (no call); what lies behind each text is written over.
  memcpy(p, ids->text, sizeof(ids->text));
  p += ids->length;
  memcpy(p, kind.opening, sizeof(kind.opening));
  return p + kind.opening_length;
}

// The rest of a line whose tag or text holds a control character or that
// does not fit: tag and text with their breaks marked from at on, cut
// (before a break, never inside its mark) where the ring's longest line
// ends, the final newline, then kept. text may lie in line's own buffer.
inline __attribute__((noinline)) void KeepMarkedRecentLine(char* line, char* at, const char* tag,
                                                           size_t tag_length, const char* text,
                                                           size_t text_length) {
  // No more of the text than can fit, copied out of the way first.
  char copy[recent::kMaxLineLength];
  if (text_length > sizeof(copy)) text_length = sizeof(copy);
  memcpy(copy, text, text_length);
  char* const limit = line + recent::kMaxLineLength - 1;
  char* p = at;
  p += MarkLineBreaks(tag, tag_length, p, static_cast<size_t>(limit - p));
  if (limit - p >= 2) {
    *p++ = ']';
    *p++ = ' ';
    p += MarkLineBreaks(copy, text_length, p, static_cast<size_t>(limit - p));
  }
  *p++ = '\n';
  recent::Keep(line, static_cast<size_t>(p - line));
}

// Builds the line of prio (2 to 8; others are not kept) and keeps it.
// Out of line: it is the slow side of every caller.
inline __attribute__((noinline)) void KeepRecentLine(int prio, const char* tag, const char* text,
                                                     size_t text_length) {
  if (!IsKeptPriority(prio)) return;
  if (tag == nullptr) tag = "";
  const RecentLineKind& kind = kRecentLineKinds[prio - recent::kLowestPriority];
  char line[kRecentLineBuffer];
  char* const at = PutRecentLineHead(line, kind);
  // The usual line fits and holds no control character: one copy of each
  // piece.
  const size_t tag_length = strlen(tag);
  if (text_length > 0 && text[text_length - 1] == '\n') --text_length;
  char* const limit = line + recent::kMaxLineLength - 1;
  if (tag_length + 2 + text_length <= static_cast<size_t>(limit - at)) {
    char* p = at;
    bool controls = CopyNoticingControls(p, tag, tag_length);
    p += tag_length;
    *p++ = ']';
    *p++ = ' ';
    controls |= CopyNoticingControls(p, text, text_length);
    p += text_length;
    if (__builtin_expect(!controls, 1)) {
      *p++ = '\n';
      recent::Keep(line, static_cast<size_t>(p - line));
      return;
    }
  }
  KeepMarkedRecentLine(line, at, tag, tag_length, text, text_length);
}

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_RECENT_LINE_H
