/*
 * Copies whole sources into one new zip archive, picked by day. ExportLogs first assigns each
 * source a day, from its name, its directory or its first record, and a unique entry name; then it
 * streams the contents through ZipWriter into a temporary file and adds the manifest last, once
 * byte counts and problems are known. A source that cannot be read is noted and the export goes
 * on, while a failure to write the archive ends it and removes the temporary file.
 */
#include "export.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "record_reader.h"

namespace logview {
namespace {

// An empty string counts as no digits, so callers need not test for it.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Days since 1970-01-01 of eight digits YYYYMMDD; INT64_MIN if they are no date.
int64_t DayOfDigits(std::string_view s) {
  if (s.size() != 8 || !AllDigits(s)) return INT64_MIN;
  int y = std::stoi(std::string(s.substr(0, 4)));
  int m = std::stoi(std::string(s.substr(4, 2)));
  int d = std::stoi(std::string(s.substr(6, 2)));
  if (m < 1 || m > 12 || d < 1 || d > 31) return INT64_MIN;
  return DaysFromCivil(y, m, d);
}

std::string DateName(int64_t day) {
  int y, m, d;
  CivilFromDays(day, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

// The first record's day, for a file whose name and place tell none.
int64_t DayOfFirstRecord(const SourceRef& ref) {
  // The last resort for finding a day, since it has to open the source and read records until one
  // has a time. The error text is dropped here; ExportLogs opens the chosen sources again and
  // reports failures then.
  std::string error;
  std::unique_ptr<ByteSource> source = OpenSource(ref, &error);
  if (!source) return INT64_MIN;
  RecordReader reader(source.get());
  for (const Record* r = reader.Next(); r != nullptr; r = reader.Next())
    if (r->meta.key != kNoTime) return r->meta.key / kMicrosPerDay;
  return INT64_MIN;
}

// Owns one minizip handle. After Open the order is Begin, Write as often as needed, End for each
// entry, then Close once. The destructor closes the handle only if Close has not run.
class ZipWriter {
 public:
  ~ZipWriter() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  bool Open(const std::string& path) {
    zip_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    return zip_ != nullptr;
  }
  bool Begin(const std::string& name, std::time_t mtime, bool large) {
    zip_fileinfo info{};
    struct tm tm;
    localtime_r(&mtime, &tm);
    // The zip time fields hold local time without a zone. The month counts from 0 in both
    // structures, but the year is given in full, hence the 1900.
    info.tmz_date.tm_sec = tm.tm_sec;
    info.tmz_date.tm_min = tm.tm_min;
    info.tmz_date.tm_hour = tm.tm_hour;
    info.tmz_date.tm_mday = tm.tm_mday;
    info.tmz_date.tm_mon = tm.tm_mon;
    info.tmz_date.tm_year = tm.tm_year + 1900;
    return zipOpenNewFileInZip64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, Z_DEFAULT_COMPRESSION, large ? 1 : 0) == ZIP_OK;
  }
  bool Write(const char* data, size_t n) {
    return zipWriteInFileInZip(zip_, data, static_cast<unsigned>(n)) == ZIP_OK;
  }
  bool End() { return zipCloseFileInZip(zip_) == ZIP_OK; }
  bool Close() {
    int rc = zipClose(zip_, nullptr);
    // Cleared whatever zipClose returned, as the handle is gone either way and the destructor must
    // not close it again.
    zip_ = nullptr;
    return rc == ZIP_OK;
  }

 private:
  zipFile zip_ = nullptr;
};

// One source picked for the export. ref points into the caller's vector, which must stay unchanged
// while this is in use; bytes counts unpacked content, and problem is empty unless something went
// wrong.
struct Chosen {
  const SourceRef* ref;
  int64_t day;
  std::string entry;
  uint64_t bytes = 0;
  std::string problem;
};

std::string CrashCount(size_t n) {
  return std::to_string(n) + (n == 1 ? " crash file" : " crash files");
}

}  // namespace

int64_t DayOfSourceName(const SourceRef& ref) {
  std::string name = ref.FileName();
  // "...-YYYYMMDD-HHMMSS..." in the name, searched from the end since a
  // process name may hold digits and hyphens.
  for (size_t i = name.size(); i-- > 0;) {
    // Sixteen characters are needed from the first hyphen on: it, 8 digits, a hyphen, 6 digits. In
    // "app-20240305-142530.log" the hyphen at 12 is too near the end (12 + 16 > 23), so the search
    // goes on to the one at 3, whose date is taken.
    if (name[i] != '-' || i + 16 > name.size() || name[i + 9] != '-') continue;
    std::string_view view(name);
    if (!AllDigits(view.substr(i + 10, 6))) continue;
    int64_t day = DayOfDigits(view.substr(i + 1, 8));
    if (day != INT64_MIN) return day;
  }
  // The date directory: the entry's or the file's parent.
  const std::string& path = ref.kind == SourceRef::kDisk ? ref.path : ref.entry;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return INT64_MIN;
  // For "/logs/20240305/a.log" slash is 14 and before is 5, so the eight characters from 6 are
  // tried as a date. For "20240305/a.log" there is no earlier slash and the part starts at 0.
  size_t before = path.find_last_of('/', slash == 0 ? 0 : slash - 1);
  size_t start = before == std::string::npos || slash == 0 ? 0 : before + 1;
  return DayOfDigits(std::string_view(path).substr(start, slash - start));
}

size_t ExportLogs(const std::vector<SourceRef>& sources, const ExportOptions& options, Output* out,
                  Reporter* report) {
  std::string target = AbsolutePath(options.path);
  struct stat target_st;
  // Taken before anything is written. Entries carry the dev and ino of their archive, so this
  // identity rules out the contents of an earlier export as well as the file.
  bool target_exists = stat(target.c_str(), &target_st) == 0;

  std::vector<Chosen> chosen;
  std::set<std::string> names;
  std::set<int64_t> days;
  for (const SourceRef& ref : sources) {
    // An earlier export lying among the logs is not exported into itself.
    if (target_exists && ref.dev == target_st.st_dev && ref.ino == target_st.st_ino) continue;
    int64_t day = DayOfSourceName(ref);
    if (day == INT64_MIN) day = DayOfFirstRecord(ref);
    if (day == INT64_MIN) continue;
    // The range is half open: a day ending exactly at from, or starting exactly at to, does not
    // overlap it.
    if (options.from != kNoTime && (day + 1) * kMicrosPerDay <= options.from) continue;
    if (options.to != kNoTime && day * kMicrosPerDay >= options.to) continue;
    // Every file under its date directory, as in a log root; a name met
    // twice (the same file name under two PATHs) goes one level down.
    std::string entry = DateName(day) + "/" + ref.FileName();
    for (int n = 2; !names.insert(entry).second; ++n)
      entry = DateName(day) + "/copy-" + std::to_string(n) + "/" + ref.FileName();
    chosen.push_back(Chosen{&ref, day, entry, 0, {}});
    days.insert(day);
  }
  if (chosen.empty()) return 0;

  // Beside the target, hence on the same file system, which rename needs; the process id keeps two
  // exports running at once apart.
  std::string temp = target + ".tmp-" + std::to_string(getpid());
  ZipWriter zip;
  if (!zip.Open(temp)) {
    report->Error(target, std::string("cannot create the export: ") + std::strerror(errno));
    return chosen.size();
  }
  bool ok = true;
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  size_t crashes = 0;
  for (Chosen& c : chosen) {
    const SourceRef& ref = *c.ref;
    if (ref.FileName().compare(0, 6, "crash-") == 0) ++crashes;
    // For an archive entry this is the archive's own time. Zeroed beforehand, so a failed stat
    // leaves time 0 rather than garbage.
    struct stat st {};
    stat(ref.path.c_str(), &st);
    std::string error;
    std::unique_ptr<ByteSource> source = OpenSource(ref, &error);
    if (!source) {
      report->Error(ref.FullName(), error + ", left out of the export");
      c.problem = "left out: " + error;
      // Skipped before Begin, so the archive gets no empty entry, yet the manifest still lists the
      // source with its reason.
      continue;
    }
    if (!zip.Begin(c.entry, st.st_mtime,
                   ref.kind == SourceRef::kDisk && st.st_size >= (1LL << 32) - (1LL << 20))) {
      ok = false;
      break;
    }
    long got;
    while ((got = source->Read(buf.get(), 64 * 1024)) > 0) {
      if (!zip.Write(buf.get(), static_cast<size_t>(got))) {
        ok = false;
        break;
      }
      c.bytes += static_cast<uint64_t>(got);
    }
    if (got < 0) {
      report->Error(ref.FullName(), source->error() + "; the export holds what was read before");
      c.problem = "incomplete: " + source->error();
    }
    // End runs even after a failed Write, to close the entry; testing ok as well then leaves the
    // outer loop.
    if (!zip.End() || !ok) {
      ok = false;
      break;
    }
  }

  if (ok) {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::time_t now = std::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char created[64];
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string manifest = "logview export\ncreated: " + std::string(created) +
                           "\nhost: " + host + "\nselection: " + options.selection + "\ndays:";
    for (int64_t day : days) manifest += " " + DayOfKey(day * kMicrosPerDay);
    manifest += "\nfiles: " + std::to_string(chosen.size()) + " (" + CrashCount(crashes) +
                ")\n\nentry\tbytes\tfrom\n";
    for (const Chosen& c : chosen) {
      manifest += c.entry + "\t" + std::to_string(c.bytes) + "\t" + c.ref->FullName();
      if (!c.problem.empty()) manifest += "\t(" + c.problem + ")";
      manifest += "\n";
    }
    ok = zip.Begin(kManifestName, now, false) && zip.Write(manifest.data(), manifest.size()) &&
         zip.End();
  }
  // Close comes first in the expression so that it runs even when ok is already false. It also
  // writes the central directory, so its result decides whether the file may be renamed.
  ok = zip.Close() && ok;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    report->Error(target, std::string("cannot write the export: ") + std::strerror(errno));
    unlink(temp.c_str());
    return chosen.size();
  }
  out->Write("wrote " + target + ": " + std::to_string(chosen.size()) +
             (chosen.size() == 1 ? " file (" : " files (") + CrashCount(crashes) + ") of " +
             std::to_string(days.size()) + (days.size() == 1 ? " day\n" : " days\n"));
  out->Flush();
  return chosen.size();
}

}  // namespace logview
