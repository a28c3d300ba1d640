// A C++ host built against the installed tree through the CMake package:
// it installs its own sink and checks what reaches it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vostel/log.h>
#include <vostel/log_sink.h>

namespace {
class Sink : public sd::log::LogSinkDelegate {
 public:
  void writeLog(const char* tag, int level, const std::string& message) override {
    lines.push_back(std::string(tag) + ":" + std::to_string(level) + ":" + message);
  }
  std::vector<std::string> lines;
};
}  // namespace

int main() {
  setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
  Sink sink;
  sd::log::LogSinkDelegate::setCustomLogSink(&sink);
  vostelLogPrint(0, VOSTEL_LOG_ERROR, "consumer", "from C++, %s", "ok");
  std::printf("priority letter %c, %zu line(s)\n", priorityToChar(VOSTEL_LOG_ERROR), sink.lines.size());
  sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  return sink.lines.size() == 1 && sink.lines[0] == "consumer:3:from C++, ok" ? 0 : 1;
}
