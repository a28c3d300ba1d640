#include "export.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "printer.h"
#include "record_reader.h"

namespace logview {
namespace {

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
  std::string error;
  std::unique_ptr<ByteSource> source = OpenSource(ref, &error);
  if (!source) return INT64_MIN;
  RecordReader reader(source.get());
  for (const Record* r = reader.Next(); r != nullptr; r = reader.Next())
    if (r->meta.key != kNoTime) return r->meta.key / kMicrosPerDay;
  return INT64_MIN;
}

// Entries as the day archives have them: made by Unix with the file's
// mode, and names that are not ASCII flagged as UTF-8.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr uLong kRegularFileMode = S_IFREG | 0644;

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// minizip opens files by name itself; handed the stream we created
// exclusively, it writes that one. Closing flushes it to disk first, so the
// rename never puts a partly written archive in place.
voidpf ZCALLBACK OpenCreated(voidpf opaque, const void*, int) { return opaque; }

int ZCALLBACK CloseSynced(voidpf, voidpf stream) {
  FILE* file = static_cast<FILE*>(stream);
  int rc = fflush(file) == 0 && fsync(fileno(file)) == 0 ? 0 : -1;
  if (fclose(file) != 0) rc = -1;
  return rc;
}

class ZipWriter {
 public:
  ~ZipWriter() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  // Takes over file.
  bool Open(FILE* file) {
    zlib_filefunc64_def funcs;
    fill_fopen64_filefunc(&funcs);
    funcs.zopen64_file = OpenCreated;
    funcs.zclose_file = CloseSynced;
    funcs.opaque = file;
    zip_ = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &funcs);
    if (zip_ == nullptr) fclose(file);
    return zip_ != nullptr;
  }
  bool Begin(const std::string& name, std::time_t mtime, mode_t mode, bool large) {
    zip_fileinfo info{};
    struct tm tm;
    localtime_r(&mtime, &tm);
    info.tmz_date.tm_sec = tm.tm_sec;
    info.tmz_date.tm_min = tm.tm_min;
    info.tmz_date.tm_hour = tm.tm_hour;
    info.tmz_date.tm_mday = tm.tm_mday;
    info.tmz_date.tm_mon = tm.tm_mon;
    info.tmz_date.tm_year = tm.tm_year + 1900;
    info.external_fa = static_cast<uLong>(mode & 0xFFFF) << 16;
    return zipOpenNewFileInZip4_64(zip_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
                                   IsAscii(name) ? 0 : kUtf8NameFlag, large ? 1 : 0) == ZIP_OK;
  }
  bool Write(const char* data, size_t n) {
    return zipWriteInFileInZip(zip_, data, static_cast<unsigned>(n)) == ZIP_OK;
  }
  bool End() { return zipCloseFileInZip(zip_) == ZIP_OK; }
  bool Close() {
    int rc = zipClose(zip_, nullptr);
    zip_ = nullptr;
    return rc == ZIP_OK;
  }

 private:
  zipFile zip_ = nullptr;
};

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside target that nobody else has: created exclusively and
// without following a link, under a name no one can guess in advance.
FILE* CreateTemporary(const std::string& target, std::string* temp) {
  const std::string dir = ParentOf(target);
  const std::string base = target.substr(target.find_last_of('/') + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%08x%08x", static_cast<int>(getpid()),
                  random(), random());
    *temp = dir + "/." + base + suffix;
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      int saved = errno;
      close(fd);
      unlink(temp->c_str());
      errno = saved;
    }
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

// The mode an archive entry was packed with, for entries made by Unix.
mode_t EntryMode(const SourceRef& ref) {
  std::unique_ptr<ZipArchive> zip = ZipArchive::Open(ref.path);
  unz64_file_pos pos = ref.pos;
  unz_file_info64 info;
  if (zip && unzGoToFilePos64(zip->handle(), &pos) == UNZ_OK &&
      unzGetCurrentFileInfo64(zip->handle(), &info, nullptr, 0, nullptr, 0, nullptr, 0) ==
          UNZ_OK &&
      info.version >> 8 == 3 && S_ISREG(static_cast<mode_t>(info.external_fa >> 16)))
    return static_cast<mode_t>(info.external_fa >> 16);
  return kRegularFileMode;
}

bool IsCrashText(std::string_view text) {
  return text.compare(0, 18, "Crash occurred at ") == 0;
}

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
  size_t before = path.find_last_of('/', slash == 0 ? 0 : slash - 1);
  size_t start = before == std::string::npos || slash == 0 ? 0 : before + 1;
  return DayOfDigits(std::string_view(path).substr(start, slash - start));
}

size_t ExportLogs(const std::vector<SourceRef>& sources, const ExportOptions& options, Output* out,
                  Reporter* report) {
  std::string target = AbsolutePath(options.path);
  struct stat target_st;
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

  struct stat link_st;
  if (lstat(target.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    report->Error(target, "is a symbolic link; not replaced");
    return chosen.size();
  }
  std::string temp;
  FILE* file = CreateTemporary(target, &temp);
  ZipWriter zip;
  if (file == nullptr || !zip.Open(file)) {
    report->Error(target, std::string("cannot create the export: ") + std::strerror(errno));
    if (file != nullptr) unlink(temp.c_str());
    return chosen.size();
  }
  bool ok = true;
  std::unique_ptr<char[]> buf(new char[64 * 1024]);
  size_t crashes = 0;
  Manifest manifest;
  std::set<std::pair<std::string, std::string>> modules;
  // Crash files are small; one that is not is kept for resolving only this far.
  constexpr size_t kMaxCrashBytes = 4 << 20;
  for (Chosen& c : chosen) {
    const SourceRef& ref = *c.ref;
    if (ref.FileName().compare(0, 6, "crash-") == 0) ++crashes;
    struct stat st {};
    stat(ref.path.c_str(), &st);
    std::string error;
    std::unique_ptr<ByteSource> source = OpenSource(ref, &error);
    if (!source) {
      report->Error(ref.FullName(), error + ", left out of the export");
      c.problem = "left out: " + error;
      continue;
    }
    mode_t mode = ref.kind == SourceRef::kDisk ? st.st_mode : EntryMode(ref);
    if (!zip.Begin(c.entry, st.st_mtime, mode,
                   ref.kind == SourceRef::kDisk && st.st_size >= (1LL << 32) - (1LL << 20))) {
      ok = false;
      break;
    }
    std::string head;  // the start of the file, to resolve it when it is a crash file
    long got;
    while ((got = source->Read(buf.get(), 64 * 1024)) > 0) {
      if (!zip.Write(buf.get(), static_cast<size_t>(got))) {
        ok = false;
        break;
      }
      if (head.size() < kMaxCrashBytes)
        head.append(buf.get(), std::min(static_cast<size_t>(got), kMaxCrashBytes - head.size()));
      c.bytes += static_cast<uint64_t>(got);
    }
    if (got < 0) {
      report->Error(ref.FullName(), source->error() + "; the export holds what was read before");
      c.problem = "incomplete: " + source->error();
    }
    if (!zip.End() || !ok) {
      ok = false;
      break;
    }
    if (options.symbolizer == nullptr || !IsCrashText(head)) continue;
    // Resolved here, where the binaries are, and stored beside the dump.
    const StoredFrames* stored = options.bundles != nullptr ? options.bundles->FramesOf(ref) : nullptr;
    ResolvedCrash resolved = options.symbolizer->ResolveAll(head, stored);
    if (!resolved.report.has_module_section) continue;
    for (const CrashModule& m : resolved.report.modules) modules.insert({m.build_id, m.path});
    const std::string frames_entry = c.entry + kResolvedFramesSuffix;
    const std::string frames = FormatStoredFrames(resolved);
    if (!zip.Begin(frames_entry, st.st_mtime, kRegularFileMode, false) ||
        !zip.Write(frames.data(), frames.size()) || !zip.End()) {
      ok = false;
      break;
    }
    manifest.resolved_frames[c.entry] = frames_entry;
  }

  std::time_t now = std::time(nullptr);
  if (ok) {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    struct tm tm;
    localtime_r(&now, &tm);
    char created[64];
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string days_line = "days:";
    for (int64_t day : days) days_line += " " + DayOfKey(day * kMicrosPerDay);
    manifest.head = {"logview export",
                     std::string("created: ") + created,
                     std::string("host: ") + host,
                     "selection: " + options.selection,
                     days_line,
                     "files: " + std::to_string(chosen.size()) + " (" + CrashCount(crashes) + ")"};
    for (const Chosen& c : chosen)
      manifest.entries.push_back(Manifest::Entry{c.entry, c.bytes, c.ref->FullName(), c.problem});
    for (const auto& [build_id, path] : modules) manifest.modules.push_back({build_id, path});
    const std::string text = FormatManifest(manifest);
    ok = zip.Begin(kManifestName, now, kRegularFileMode, false) &&
         zip.Write(text.data(), text.size()) && zip.End();
  }
  ok = zip.Close() && ok;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    report->Error(target, std::string("cannot write the export: ") + std::strerror(errno));
    unlink(temp.c_str());
    return chosen.size();
  }
  std::string shown;  // the command line's path, which may hold anything
  AppendEscaped(target, &shown);
  out->Write("wrote " + shown + ": " + std::to_string(chosen.size()) +
             (chosen.size() == 1 ? " file (" : " files (") + CrashCount(crashes) + ") of " +
             std::to_string(days.size()) + (days.size() == 1 ? " day\n" : " days\n"));
  out->Flush();
  return chosen.size();
}

}  // namespace logview
