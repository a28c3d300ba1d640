// Helpers of the load, durability and fault tests: self-checking lines and
// a scan of a log root that finds every such line again.
//
// A line's text is "[st] w=<writer> s=<seq> <filler> c=<checksum>": the
// writer names a thread (and process), seq counts that writer's lines from
// 0, the filler varies the length and the checksum covers everything before
// " c=". A scan reads every log file below the root, checks each line and
// hands back, per writer, the sequence numbers in the order they appear.
#ifndef LIBLOG_TESTS_STRESS_SUPPORT_H
#define LIBLOG_TESTS_STRESS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.h"

namespace stress {

// Lines per writer for the load tests: the full size unless the
// environment asks for fewer (the sanitizer runs do, they are slower).
inline long LinesPerWriter(long full) {
  const char* env = getenv("LIBLOG_STRESS_LINES");
  if (env != nullptr && *env != '\0') {
    long n = strtol(env, nullptr, 10);
    if (n > 0 && n < full) return n;
  }
  return full;
}

inline uint32_t Checksum(const char* data, size_t len) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < len; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 16777619u;
  }
  return h;
}

// Formats the text of line seq of writer into buf (NUL-terminated, no
// newline); returns its length.
inline int FormatLine(char* buf, size_t size, const std::string& writer, long seq) {
  static const char kFiller[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const int filler = static_cast<int>((seq * 7 + writer.size()) % (sizeof(kFiller) - 1));
  int n = snprintf(buf, size, "w=%s s=%ld %.*s", writer.c_str(), seq, filler, kFiller);
  n += snprintf(buf + n, size - n, " c=%08x", Checksum(buf, static_cast<size_t>(n)));
  return n;
}

struct Torn {
  std::string file;
  bool at_end;  // the last line of its file
  std::string text;
};

struct ScanResult {
  // Sequence numbers per writer, in file order then line order.
  std::map<std::string, std::vector<long>> seqs;
  std::vector<Torn> torn;
  size_t files = 0;
  size_t lines = 0;
};

// Whether line (without its newline) is a header line of a log file.
inline bool IsHeaderLine(const std::string& line) {
  static const char* const kHeads[] = {
      "Log file created at: ", "Running on machine: ",  "Client version: ",
      "Limit total size: ",    "Limit overdue days: ",  "Limit single file size: ",
      "Application fingerprint: ", "Running duration (h:mm:ss): ", "Log line format: "};
  for (const char* head : kHeads) {
    if (line.compare(0, strlen(head), head) == 0) return true;
  }
  return false;
}

// Parses the text after "[st] "; false when it is not intact.
inline bool ParseText(const std::string& text, std::string* writer, long* seq) {
  const size_t c = text.rfind(" c=");
  if (c == std::string::npos || text.size() != c + 11) return false;
  char* end = nullptr;
  const unsigned long sum = strtoul(text.c_str() + c + 3, &end, 16);
  if (end != text.c_str() + text.size()) return false;
  if (sum != Checksum(text.data(), c)) return false;
  if (text.compare(0, 2, "w=") != 0) return false;
  const size_t space = text.find(' ');
  if (space == std::string::npos || text.compare(space, 3, " s=") != 0) return false;
  *writer = text.substr(2, space - 2);
  *seq = strtol(text.c_str() + space + 3, nullptr, 10);
  return true;
}

// Sort key of a log file name ...-YYYYMMDD-HHMMSS.<pid>[-<n>].log: files of
// one process in the order it opened them. Two files of the same name (one
// moved away, one made again later) go by their last modification.
inline std::tuple<long, std::string, long, int64_t> FileOrder(const std::string& path) {
  struct stat st;
  int64_t mtime = 0;
  if (stat(path.c_str(), &st) == 0) {
    mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  long n = 0;
  const size_t dot = stem.rfind('.');
  if (dot == std::string::npos) return {0, "", 0, mtime};
  std::string tail = stem.substr(dot + 1);  // <pid>[-<n>]
  const size_t dash = tail.find('-');
  if (dash != std::string::npos) n = atol(tail.c_str() + dash + 1);
  const long pid = atol(tail.c_str());
  const std::string time = dot >= 15 ? stem.substr(dot - 15, 15) : "";
  return {pid, time, n, mtime};
}

// Every log file below root whose name holds marker ("common-" by default).
inline std::vector<std::string> LogFiles(const std::string& root,
                                         const std::string& marker = "common-") {
  std::vector<std::string> files;
  for (const std::string& rel : testsupport::ListFilesRecursive(root)) {
    const std::string name = rel.substr(rel.rfind('/') + 1);
    if (name.find(marker) == std::string::npos) continue;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    files.push_back(root + "/" + rel);
  }
  std::vector<std::pair<std::tuple<long, std::string, long, int64_t>, std::string>> keyed;
  for (const std::string& file : files) keyed.emplace_back(FileOrder(file), file);
  std::sort(keyed.begin(), keyed.end());
  files.clear();
  for (const auto& entry : keyed) files.push_back(entry.second);
  return files;
}

// Reads every log file below root. A line that carries the marker but
// fails its checksum, or a line that is neither header nor prefixed line,
// is recorded as torn.
inline ScanResult Scan(const std::string& root) {
  ScanResult result;
  for (const std::string& file : LogFiles(root)) {
    ++result.files;
    const std::string content = testsupport::ReadFile(file);
    size_t pos = 0;
    while (pos < content.size()) {
      size_t nl = content.find('\n', pos);
      const bool complete = nl != std::string::npos;
      if (!complete) nl = content.size();
      const std::string line = content.substr(pos, nl - pos);
      pos = nl + 1;
      const bool last = pos >= content.size();
      if (complete && IsHeaderLine(line)) continue;
      const size_t mark = line.find("] [st] ");
      std::string writer;
      long seq = 0;
      if (complete && mark != std::string::npos && line[0] >= '0' && line[0] <= '9' &&
          ParseText(line.substr(mark + 7), &writer, &seq)) {
        result.seqs[writer].push_back(seq);
        ++result.lines;
        continue;
      }
      result.torn.push_back({file, last, line.substr(0, 200)});
    }
  }
  return result;
}

// Checks that every writer of expected (name -> line count) has its lines
// 0..count-1 exactly once and in order, and nothing else was found.
inline void ExpectExactlyOnceInOrder(const ScanResult& scan,
                                     const std::map<std::string, long>& expected) {
  for (const auto& [writer, count] : expected) {
    auto it = scan.seqs.find(writer);
    if (it == scan.seqs.end()) {
      ADD_FAILURE() << "no line of writer " << writer;
      continue;
    }
    const std::vector<long>& seqs = it->second;
    EXPECT_EQ(static_cast<size_t>(count), seqs.size()) << "lines of writer " << writer;
    for (size_t i = 0; i < seqs.size(); ++i) {
      if (seqs[i] != static_cast<long>(i)) {
        ADD_FAILURE() << "writer " << writer << ": line " << i << " is seq " << seqs[i];
        break;
      }
    }
  }
  for (const auto& [writer, seqs] : scan.seqs) {
    EXPECT_TRUE(expected.count(writer)) << "unexpected writer " << writer;
  }
  for (const Torn& t : scan.torn) ADD_FAILURE() << "bad line in " << t.file << ": " << t.text;
}

// Forks one child per body, all running at once; returns the exit
// statuses. A child exits 1 when a gtest assertion failed in it.
inline std::vector<int> RunChildrenAtOnce(const std::vector<std::function<void()>>& bodies) {
  std::vector<testsupport::Child> children;
  for (const auto& body : bodies) children.emplace_back(body);
  std::vector<int> statuses;
  for (testsupport::Child& child : children) statuses.push_back(child.Wait().status);
  return statuses;
}

}  // namespace stress

#endif  // LIBLOG_TESTS_STRESS_SUPPORT_H
