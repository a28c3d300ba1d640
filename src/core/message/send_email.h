// The mail sender's shell quoting, visible to the tests of the core.
#ifndef LIBLOG_CORE_MESSAGE_SEND_EMAIL_H
#define LIBLOG_CORE_MESSAGE_SEND_EMAIL_H

#include <string>

namespace logcore {
namespace internal {

// src quoted for /bin/sh so that it stays one word whatever it holds.
std::string ShellEscape(const std::string& src);

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_SEND_EMAIL_H
