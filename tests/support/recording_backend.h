// A backend for white-box tests of the front end: installs itself into the
// slots and records every call it receives.
#ifndef LIBLOG_TESTS_SUPPORT_RECORDING_BACKEND_H
#define LIBLOG_TESTS_SUPPORT_RECORDING_BACKEND_H

#include <sys/uio.h>

#include <mutex>
#include <string>
#include <vector>

#include "frontend/backend_table.h"

namespace testsupport {

struct RecordedCall {
  int logId = 0;
  int prio = 0;
  std::string tag;                  // write slot only
  std::string msg;                  // write slot only
  std::vector<std::string> pieces;  // writeVec slot only, bytes as given
  bool vec = false;
};

class RecordingBackend {
 public:
  // Fills the write and writeVec slots (and an empty close slot); calls
  // return 0 until Result() is changed.
  static void Install() {
    frontend::Backends().write.store(&Write);
    frontend::Backends().writeVec.store(&WriteVec);
    frontend::Backends().close.store(&Close);
    Result() = 0;
    Clear();
  }
  static std::vector<RecordedCall> Calls() {
    std::lock_guard<std::mutex> guard(Lock());
    return Store();
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(Lock());
    Store().clear();
  }
  static int& Result() {
    static int result = 0;
    return result;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<RecordedCall>& Store() {
    static std::vector<RecordedCall> calls;
    return calls;
  }
  static int Write(int logId, int prio, const char* tag, const char* msg) {
    RecordedCall call;
    call.logId = logId;
    call.prio = prio;
    call.tag = tag != nullptr ? tag : "(null)";
    call.msg = msg;
    std::lock_guard<std::mutex> guard(Lock());
    Store().push_back(call);
    return Result();
  }
  static int WriteVec(int logId, int prio, struct iovec* vec, size_t count) {
    RecordedCall call;
    call.logId = logId;
    call.prio = prio;
    call.vec = true;
    for (size_t i = 0; i < count; ++i)
      call.pieces.emplace_back(static_cast<const char*>(vec[i].iov_base), vec[i].iov_len);
    std::lock_guard<std::mutex> guard(Lock());
    Store().push_back(call);
    return Result();
  }
  static void Close() {}
};

}  // namespace testsupport

#endif  // LIBLOG_TESTS_SUPPORT_RECORDING_BACKEND_H
