/*
 * Gathers output in a buffer and hands it to the descriptor when full or flushed; reports go out
 * as single escaped lines, at once.
 */
#include "output.h"

#include <errno.h>
#include <unistd.h>

#include "printer.h"
#include "report.h"

namespace logview {

void FdOutput::Write(std::string_view text) {
  if (buf_.size() + text.size() > kSize) Flush();
  // The buffer is empty here, since any pending byte plus this text exceeds kSize and was flushed
  // above, so assign loses nothing.
  if (text.size() >= kSize) {
    buf_.assign(text);
    Flush();
    return;
  }
  buf_.append(text);
}

void FdOutput::Flush() {
  size_t done = 0;
  while (!failed_ && done < buf_.size()) {
    ssize_t n = write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Also after a failure, so unwritable text does not pile up.
  buf_.clear();
}

void Reporter::Write(const std::string& text) {
  std::string escaped;
  AppendEscaped(text, &escaped);
  // The newline is added after escaping, which would turn it into \x0a.
  err_->Write("logview: " + escaped + "\n");
  err_->Flush();
}

void Reporter::Error(const std::string& what, const std::string& why) {
  failed_ = true;
  Write(what + ": " + why);
}

void Reporter::Note(const std::string& text) { Write(text); }

void Reporter::Damaged(const std::string& what, const std::string& why) {
  // Only a name's first damage is written, and failed_ stays as it was.
  if (damaged_.insert(what).second) Write(what + ": damaged: " + why + "; the rest is shown");
}

}  // namespace logview
