// logview's export: the chosen logs of some days and their crash files,
// with resolved frames and a manifest, written into one new zip archive that
// is renamed into place only when complete.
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

// The files an export takes, in the order they go in, and the days they
// belong to.
struct Selection {
  std::vector<Chosen> chosen;
  std::set<int64_t> days;
};

// What the manifest gathers while the files go in.
struct Gathered {
  size_t crashes = 0;
  Manifest manifest;
  std::set<std::pair<std::string, std::string>> modules;  // build id, path
};

// Crash files are small; one that is not is kept for resolving only this far.
constexpr size_t kMaxCrashBytes = 4 << 20;
constexpr size_t kCopyBytes = 64 * 1024;

std::string CrashCount(size_t n) {
  return std::to_string(n) + (n == 1 ? " crash file" : " crash files");
}

// The sources whose day overlaps the asked range, each with its entry name.
Selection ChooseSources(const std::vector<SourceRef>& sources, const ExportOptions& options,
                        const std::string& target) {
  struct stat target_st;
  bool target_exists = stat(target.c_str(), &target_st) == 0;
  Selection selection;
  std::set<std::string> names;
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
    selection.chosen.push_back(Chosen{&ref, day, entry, 0, {}});
    selection.days.insert(day);
  }
  return selection;
}

// Copies what source holds into the entry zip has open and closes the entry;
// head keeps the start of it. A read error is reported and noted in c: the
// entry keeps what was read. False when the archive cannot be written.
bool CopySource(ByteSource* source, ZipWriter* zip, char* buf, Chosen* c, std::string* head,
                Reporter* report) {
  bool ok = true;
  long got;
  while ((got = source->Read(buf, kCopyBytes)) > 0) {
    if (!zip->Write(buf, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
    if (head->size() < kMaxCrashBytes)
      head->append(buf, std::min(static_cast<size_t>(got), kMaxCrashBytes - head->size()));
    c->bytes += static_cast<uint64_t>(got);
  }
  if (got < 0) {
    report->Error(c->ref->FullName(),
                  source->error() + "; the export holds what was read before");
    c->problem = "incomplete: " + source->error();
  }
  return zip->End() && ok;
}

// A crash file's frames, resolved here where the binaries are, stored beside
// it. False when the archive cannot be written.
bool AddResolvedFrames(const Chosen& c, const std::string& head, std::time_t mtime,
                       const ExportOptions& options, ZipWriter* zip, Gathered* gathered) {
  const StoredFrames* stored =
      options.bundles != nullptr ? options.bundles->FramesOf(*c.ref) : nullptr;
  ResolvedCrash resolved = options.symbolizer->ResolveAll(head, stored);
  if (!resolved.report.has_module_section) return true;
  for (const CrashModule& m : resolved.report.modules)
    gathered->modules.insert({m.build_id, m.path});
  const std::string frames_entry = c.entry + kResolvedFramesSuffix;
  const std::string frames = FormatStoredFrames(resolved);
  if (!zip->Begin(frames_entry, mtime, kRegularFileMode, false) ||
      !zip->Write(frames.data(), frames.size()) || !zip->End())
    return false;
  gathered->manifest.resolved_frames[c.entry] = frames_entry;
  return true;
}

// One chosen file as an entry, and its resolved frames when it is a crash
// file. A file that cannot be opened is reported and left out. False when
// the archive cannot be written.
bool AddSource(Chosen* c, const ExportOptions& options, char* buf, ZipWriter* zip,
               Gathered* gathered, Reporter* report) {
  const SourceRef& ref = *c->ref;
  if (ref.FileName().compare(0, 6, "crash-") == 0) ++gathered->crashes;
  struct stat st {};
  stat(ref.path.c_str(), &st);
  std::string error;
  std::unique_ptr<ByteSource> source = OpenSource(ref, &error);
  if (!source) {
    report->Error(ref.FullName(), error + ", left out of the export");
    c->problem = "left out: " + error;
    return true;
  }
  mode_t mode = ref.kind == SourceRef::kDisk ? st.st_mode : EntryMode(ref);
  if (!zip->Begin(c->entry, st.st_mtime, mode,
                  ref.kind == SourceRef::kDisk && st.st_size >= (1LL << 32) - (1LL << 20)))
    return false;
  std::string head;  // the start of the file, to resolve it when it is a crash file
  if (!CopySource(source.get(), zip, buf, c, &head, report)) return false;
  if (options.symbolizer == nullptr || !IsCrashText(head)) return true;
  return AddResolvedFrames(*c, head, st.st_mtime, options, zip, gathered);
}

// The manifest, last: when, where and what was asked for, then every file.
bool AddManifest(const Selection& selection, const ExportOptions& options, ZipWriter* zip,
                 Gathered* gathered) {
  std::time_t now = std::time(nullptr);
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  struct tm tm;
  localtime_r(&now, &tm);
  char created[64];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string days_line = "days:";
  for (int64_t day : selection.days) days_line += " " + DayOfKey(day * kMicrosPerDay);
  Manifest& manifest = gathered->manifest;
  manifest.head = {"logview export",
                   std::string("created: ") + created,
                   std::string("host: ") + host,
                   "selection: " + options.selection,
                   days_line,
                   "files: " + std::to_string(selection.chosen.size()) + " (" +
                       CrashCount(gathered->crashes) + ")"};
  for (const Chosen& c : selection.chosen)
    manifest.entries.push_back(Manifest::Entry{c.entry, c.bytes, c.ref->FullName(), c.problem});
  for (const auto& [build_id, path] : gathered->modules)
    manifest.modules.push_back({build_id, path});
  const std::string text = FormatManifest(manifest);
  return zip->Begin(kManifestName, now, kRegularFileMode, false) &&
         zip->Write(text.data(), text.size()) && zip->End();
}

// Every chosen file, then the manifest. False when the archive cannot be
// written; it is not complete then.
bool WriteArchive(Selection* selection, const ExportOptions& options, ZipWriter* zip,
                  Reporter* report, size_t* crashes) {
  std::unique_ptr<char[]> buf(new char[kCopyBytes]);
  Gathered gathered;
  bool ok = true;
  for (Chosen& c : selection->chosen) {
    if (!AddSource(&c, options, buf.get(), zip, &gathered, report)) {
      ok = false;
      break;
    }
  }
  *crashes = gathered.crashes;
  return ok && AddManifest(*selection, options, zip, &gathered);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The line that says what the export holds.
void ShowWritten(const std::string& target, const Selection& selection, size_t crashes,
                 Output* out) {
  const size_t files = selection.chosen.size();
  const size_t days = selection.days.size();
  std::string shown;  // the command line's path, which may hold anything
  AppendEscaped(target, &shown);
  out->Write("wrote " + shown + ": " + std::to_string(files) +
             (files == 1 ? " file (" : " files (") + CrashCount(crashes) + ") of " +
             std::to_string(days) + (days == 1 ? " day\n" : " days\n"));
  out->Flush();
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
  const std::string target = AbsolutePath(options.path);
  Selection selection = ChooseSources(sources, options, target);
  const size_t files = selection.chosen.size();
  if (files == 0) return 0;
  if (IsSymbolicLink(target)) {
    report->Error(target, "is a symbolic link; not replaced");
    return files;
  }
  std::string temp;
  FILE* file = CreateTemporary(target, &temp);
  ZipWriter zip;
  if (file == nullptr || !zip.Open(file)) {
    report->Error(target, std::string("cannot create the export: ") + std::strerror(errno));
    if (file != nullptr) unlink(temp.c_str());
    return files;
  }
  size_t crashes = 0;
  bool ok = WriteArchive(&selection, options, &zip, report, &crashes);
  ok = zip.Close() && ok;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    report->Error(target, std::string("cannot write the export: ") + std::strerror(errno));
    unlink(temp.c_str());
    return files;
  }
  ShowWritten(target, selection, crashes, out);
  return files;
}

}  // namespace logview
