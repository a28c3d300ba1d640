// The marks after a message's line breaks, and the copy that tells whether
// a text may hold one at all: a control byte it missed would leave a break
// unmarked in the file.
#include <gtest/gtest.h>

#include <string>

#include "text/line_breaks.h"

namespace {

using logcore::internal::CopyNoticingControls;
using logcore::internal::HoldsControl;
using logcore::internal::MarkedLength;
using logcore::internal::MarkLineBreaks;

// Every length up to a few blocks, every position, and the bytes on either
// side of the bound: a control anywhere is seen, and the copy is exact.
TEST(LineBreaks, TheCopySeesAControlAtEveryPosition) {
  for (size_t length = 0; length <= 80; ++length) {
    const std::string plain(length, 'a');
    std::string to(length + 1, '-');
    EXPECT_FALSE(CopyNoticingControls(&to[0], plain.data(), length)) << length;
    EXPECT_EQ(plain + "-", to);
    EXPECT_FALSE(HoldsControl(plain.data(), length)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char byte : {0x00, 0x0a, 0x0d, 0x1f, 0x20, 0x7f, 0x80, 0xc2, 0xff}) {
        std::string text = plain;
        text[at] = static_cast<char>(byte);
        std::string copy(length + 1, '-');
        const bool control = byte < 0x20;
        EXPECT_EQ(control, CopyNoticingControls(&copy[0], text.data(), length))
            << "length " << length << " at " << at << " byte " << int(byte);
        EXPECT_EQ(text + "-", copy);
        EXPECT_EQ(control, HoldsControl(text.data(), length))
            << "length " << length << " at " << at << " byte " << int(byte);
      }
    }
  }
}

TEST(LineBreaks, EachBreakIsFollowedByTheMark) {
  const struct {
    std::string text, marked;
  } cases[] = {
      {"no break\there", "no break\there"},
      {"a\nb", "a\n| b"},
      {"a\r\nb", "a\r\n| b"},  // CR LF is one break
      {"a\rb", "a\r| b"},
      {"a\r\r\nb\n\r", "a\r| \r\n| b\n| \r| "},
      {"\v\f\x1c\x1d\x1e", "\v| \f| \x1c| \x1d| \x1e| "},
      {"\x1b[2J\x07\x1f", "\x1b[2J\x07\x1f"},  // controls that break no line
      {"| own\n| marks", "| own\n| | marks"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.marked.size(), MarkedLength(c.text.data(), c.text.size())) << c.text;
    std::string out(c.marked.size() + 8, '\0');
    out.resize(MarkLineBreaks(c.text.data(), c.text.size(), &out[0], out.size()));
    EXPECT_EQ(c.marked, out);
  }
}

// Text that does not fit is cut, but never between a break and its mark.
TEST(LineBreaks, ACutLeavesNoBreakWithoutItsMark) {
  const std::string text = "ab\r\ncd\nef";  // marked: "ab\r\n| cd\n| ef"
  const struct {
    size_t capacity;
    std::string out;
  } cases[] = {
      {0, ""},          {2, "ab"},        {5, "ab"},           {6, "ab\r\n| "},
      {8, "ab\r\n| cd"}, {10, "ab\r\n| cd"}, {11, "ab\r\n| cd\n| "}, {13, "ab\r\n| cd\n| ef"},
  };
  for (const auto& c : cases) {
    std::string out(c.capacity, '\0');
    out.resize(MarkLineBreaks(text.data(), text.size(), &out[0], c.capacity));
    EXPECT_EQ(c.out, out) << c.capacity;
  }
}

}  // namespace
