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
// file; kept, it reads like a D line with its own letter.
struct RecentLineKind {
  LogSeverity severity;
  const char* opening;
  size_t opening_length;
};
inline constexpr RecentLineKind kRecentLineKinds[] = {
    {INFO, "[V] [", 5},  {INFO, "[D] [", 5}, {INFO, "[M] [", 5}, {INFO, "[", 1},
    {WARNING, "[", 1},   {ERROR, "[", 1},    {FATAL, "[", 1},
};

// Builds the line of prio (2 to 8; others are not kept) and keeps it.
// Out of line: it is the slow side of every caller.
inline __attribute__((noinline)) void KeepRecentLine(int prio, const char* tag, const char* text,
                                                     size_t text_length) {
  if (prio < recent::kLowestPriority || prio > recent::kHighestPriority) return;
  if (tag == nullptr) tag = "";
  const RecentLineKind& kind = kRecentLineKinds[prio - recent::kLowestPriority];
  const SecondsAndMicros now = SplitMicros(NowUsec());
  // Room for the prefix's whole-array copies behind the line's end.
  char line[recent::kMaxLineLength + 128];
  char* p = PutTimeAndWord(line, now.seconds, now.micros, kind.severity);

  ThreadIds* ids = &thread_ids;
  if (ids->pid < 0 || ids->forks != platform::ForksSinceLoad()) {
    const bool first = ids->pid < 0;
    SetThreadIds(ids, platform::CurrentProcessId(), platform::CachedThreadId());
    // The thread's first line: give it what a crash in it will need.
    if (first) PrepareThreadForFailures();
  }
  memcpy(p, ids->text, ids->length);
  p += ids->length;

  // The body. The usual line fits and holds no control character: one
  // copy of each piece. Otherwise it is built again with the breaks
  // marked, cut (before a break, never inside its mark) where the ring's
  // longest line ends; the last byte is the final newline.
  const size_t tag_length = strlen(tag);
  if (text_length > 0 && text[text_length - 1] == '\n') --text_length;
  char* const limit = line + recent::kMaxLineLength - 1;
  char* const body = p;
  memcpy(p, kind.opening, kind.opening_length);
  p += kind.opening_length;
  const size_t room = static_cast<size_t>(limit - p);
  bool plain = tag_length + 2 + text_length <= room;
  if (plain) {
    bool controls = CopyNoticingControls(p, tag, tag_length);
    p += tag_length;
    *p++ = ']';
    *p++ = ' ';
    controls |= CopyNoticingControls(p, text, text_length);
    p += text_length;
    plain = !controls;
  }
  if (!plain) {
    p = body + kind.opening_length;
    p += MarkLineBreaks(tag, tag_length, p, static_cast<size_t>(limit - p));
    if (limit - p >= 2) {
      *p++ = ']';
      *p++ = ' ';
      p += MarkLineBreaks(text, text_length, p, static_cast<size_t>(limit - p));
    }
  }
  *p++ = '\n';
  recent::Keep(line, static_cast<size_t>(p - line));
}

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_RECENT_LINE_H
