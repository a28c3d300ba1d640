// SendEmail: hands a message to the mail command through a shell pipe.
#include "core/message/send_email.h"

#include <errno.h>
#include <stdio.h>

#include <cstring>
#include <string>

#include "logcore/logging.h"
#include "platform/process.h"

namespace logcore {
namespace internal {

std::string ShellEscape(const std::string& src) {
  static const char kSafe[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-_.=/:,@";
  if (!src.empty() && src.find_first_not_of(kSafe) == std::string::npos) return src;
  if (src.find('\'') == std::string::npos) return "'" + src + "'";
  // Inside double quotes the shell still expands these four.
  std::string quoted = "\"";
  for (char c : src) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace internal

bool SendEmail(const char* dest, const char* subject, const char* body) {
  if (dest == nullptr || *dest == '\0') return false;
  if (subject == nullptr) subject = "";
  VLOG(1) << "Trying to send TITLE:" << subject << " BODY:" << (body != nullptr ? body : "")
          << " to " << dest;

  // A destination that starts like an option would be read by the mailer
  // as one (quoting does not help there), so it is refused.
  if (dest[0] == '-') {
    LOG(ERROR) << "Unable to send mail to " << dest;
    return false;
  }
  const std::string mailer = fLS::FLAGS_logmailer.empty() ? "/bin/mail" : fLS::FLAGS_logmailer;
  const std::string command = mailer + " -s" + internal::ShellEscape(subject) + " " +
                              internal::ShellEscape(dest);
  VLOG(4) << "Mailing command: " << command;

  // Our end of the pipe is close-on-exec, so other children of the host do
  // not inherit it (and keep the mailer waiting for its input).
  FILE* pipe = platform::OpenPipeToCommand(command.c_str());
  if (pipe == nullptr) {
    LOG(ERROR) << "Unable to send mail to " << dest;
    return false;
  }
  if (body != nullptr) platform::WriteToCommand(pipe, body, strlen(body));
  if (platform::ClosePipeToCommand(pipe) == -1) {
    const int err = errno;  // building the message may change errno
    LOG(ERROR) << "Problems sending mail to " << dest << ": " << StrError(err);
    return false;
  }
  return true;
}

}  // namespace logcore
