// The runtime half of the check macros: the string comparisons and the
// builder of the "a vs. b" failure text.
#include <strings.h>

#include <cstring>
#include <sstream>
#include <string>

#include "logcore/logging.h"

namespace logcore {
namespace {

// A null prints as empty text, since streaming a null char pointer is undefined; null and ""
// therefore look alike in the message.
std::string* MakeStringCheckFailure(const char* check, const char* names, const char* s1,
                                    const char* s2) {
  std::ostringstream out;
  out << check << " failed: " << names << " (" << (s1 != nullptr ? s1 : "") << " vs. "
      << (s2 != nullptr ? s2 : "") << ")";
  return new std::string(out.str());
}

// Two nulls are equal by the pointer test; a null against any string, even "", is unequal and
// never reaches strcmp.
bool StringsEqual(const char* s1, const char* s2) {
  return s1 == s2 || (s1 != nullptr && s2 != nullptr && strcmp(s1, s2) == 0);
}

bool StringsEqualIgnoringCase(const char* s1, const char* s2) {
  return s1 == s2 || (s1 != nullptr && s2 != nullptr && strcasecmp(s1, s2) == 0);
}

}  // namespace

// Null means the check held; otherwise the caller owns the new string, such as "CHECK_STREQ
// failed: names (a vs. b)".
std::string* CheckstrcmptrueImpl(const char* s1, const char* s2, const char* names) {
  if (StringsEqual(s1, s2)) return nullptr;
  return MakeStringCheckFailure("CHECK_STREQ", names, s1, s2);
}

// Two nulls count as equal, so they fail this check.
std::string* CheckstrcmpfalseImpl(const char* s1, const char* s2, const char* names) {
  if (!StringsEqual(s1, s2)) return nullptr;
  return MakeStringCheckFailure("CHECK_STRNE", names, s1, s2);
}

std::string* CheckstrcasecmptrueImpl(const char* s1, const char* s2, const char* names) {
  if (StringsEqualIgnoringCase(s1, s2)) return nullptr;
  return MakeStringCheckFailure("CHECK_STRCASEEQ", names, s1, s2);
}

std::string* CheckstrcasecmpfalseImpl(const char* s1, const char* s2, const char* names) {
  if (!StringsEqualIgnoringCase(s1, s2)) return nullptr;
  return MakeStringCheckFailure("CHECK_STRCASENE", names, s1, s2);
}

namespace base {

// The text grows in call order: for "x == y" with 3 and 4, "x == y (" here, 3, " vs. " from
// ForVar2, 4, then ")" from NewString.
CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext)
    : stream_(new std::ostringstream) {
  *stream_ << exprtext << " (";
}

CheckOpMessageBuilder::~CheckOpMessageBuilder() { delete stream_; }

// The builder keeps ownership of the stream, so the pointer dies with it.
std::ostream* CheckOpMessageBuilder::ForVar2() {
  *stream_ << " vs. ";
  return stream_;
}

// Returns a copy that outlives the builder. Call it once: each call appends another ")".
std::string* CheckOpMessageBuilder::NewString() {
  *stream_ << ")";
  return new std::string(stream_->str());
}

}  // namespace base

namespace {

// Characters print as themselves only when printable, so a failure text
// never carries control bytes.
template <typename Char>
void WriteCharValue(std::ostream* os, Char v, const char* kind) {
  // Printable ASCII only: 'A' prints quoted, a newline as its number, 10.
  if (v >= 32 && v <= 126) {
    (*os) << "'" << static_cast<char>(v) << "'";
  } else {
    (*os) << kind << static_cast<int>(v);
  }
}

}  // namespace

template <>
void MakeCheckOpValueString(std::ostream* os, const char& v) {
  WriteCharValue(os, v, "char value ");
}

template <>
void MakeCheckOpValueString(std::ostream* os, const signed char& v) {
  WriteCharValue(os, v, "signed char value ");
}

// Byte 0xE9 prints as 233 here, but as -23 for signed char.
template <>
void MakeCheckOpValueString(std::ostream* os, const unsigned char& v) {
  WriteCharValue(os, v, "unsigned char value ");
}

}  // namespace logcore
