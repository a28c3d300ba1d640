// Buffered output to a file descriptor or a string.
#ifndef LOGVIEW_OUTPUT_H
#define LOGVIEW_OUTPUT_H

#include <string>
#include <string_view>

namespace logview {

class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() {}
  // Nobody reads any more (a closed pipe): the viewer may stop.
  virtual bool failed() const { return false; }
};

class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) { buf_.reserve(kSize); }
  ~FdOutput() override { Flush(); }
  void Write(std::string_view text) override;
  void Flush() override;
  // A write failed (a closed pipe, a full disk); later writes are dropped.
  bool failed() const override { return failed_; }

 private:
  static constexpr size_t kSize = 64 * 1024;
  int fd_;
  std::string buf_;
  bool failed_ = false;
};

class StringOutput : public Output {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace logview

#endif  // LOGVIEW_OUTPUT_H
