// The log root check and the retention name rules on arbitrary text. A root
// that is accepted is absolute, tidy, never "/" and fixed by a second check
// to itself; an accepted prefix can move no name out of the root; names the
// cleaner and the archiver take as theirs have exactly the library's form.
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "core/files/log_root.h"
#include "housekeeping/retention.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string c_text = text.substr(0, text.find('\0'));

  std::string fixed, why;
  if (logcore::FixLogRoot(c_text.c_str(), &fixed, &why)) {
    Check(fixed.size() > 1 && fixed[0] == '/' && fixed.back() != '/');
    Check(fixed.size() <= logcore::kMaxLogRootLength);
    Check(fixed.find("//") == std::string::npos);
    Check(fixed.find("/./") == std::string::npos && fixed.find("/../") == std::string::npos);
    Check(fixed.compare(fixed.size() - 2, 2, "/.") != 0);
    Check(fixed.size() < 3 || fixed.compare(fixed.size() - 3, 3, "/..") != 0);
    std::string again;
    Check(logcore::FixLogRoot(fixed.c_str(), &again, &why) && again == fixed);
  } else {
    Check(!why.empty());
  }

  if (logcore::CheckFileNamePrefix(c_text, &why)) {
    Check(c_text.find('/') == std::string::npos && c_text.find("..") == std::string::npos);
  }

  const char* name = c_text.c_str();
  using namespace logcore::retention;
  if (IsDateDirName(name)) {
    Check(c_text.size() == 8);
    for (char c : c_text) Check(isdigit(static_cast<unsigned char>(c)));
  }
  if (IsArchiveName(name)) Check(IsDateDirName(c_text.substr(0, 8).c_str()) && c_text.size() == 12);
  if (IsArchiveTemporaryName(name)) {
    Check(IsDateDirName(c_text.substr(0, 8).c_str()));
    Check(c_text.compare(8, 8, ".zip.tmp") == 0);
  }
  Check(WriterPidOfName(name) >= 0);
  return 0;
}
