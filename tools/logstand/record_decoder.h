// Decoding of the records that logstand receives: logd and loggerd
// datagrams and the byte stream of the devices and the console, each turned
// into one printable line (host bytes escaped). Kept apart from the program
// so that a fuzz target can feed it arbitrary bytes.
#ifndef LIBLOG_TOOLS_LOGSTAND_RECORD_DECODER_H
#define LIBLOG_TOOLS_LOGSTAND_RECORD_DECODER_H

#include <string>

namespace logstand {

// One logd datagram: id, tid, time, priority, then tag and message.
std::string DecodeLogd(const std::string& datagram);

// One loggerd datagram: id, tid, time, priority, then a line, a tracking
// record or a typed event by its id.
std::string DecodeLoggerd(const std::string& datagram);

// Takes the first whole record (a priority byte and two NUL-terminated
// strings) off the front of pending and describes it in line, with label
// naming the first string. Returns false, taking nothing, until a whole
// record is pending.
bool TakeStreamRecord(std::string* pending, const char* label, std::string* line);

}  // namespace logstand

#endif  // LIBLOG_TOOLS_LOGSTAND_RECORD_DECODER_H
