/*
 * Turns the paths a user names into a flat list of sources, in two passes. Discover first has a
 * Walker gather disk files and archives, each file identity once; only then does ExpandArchive
 * read the archive directories, because it must know the unpacked files to leave out their packed
 * copies. The entries of an archive take its place in the list, so the walk order holds. The
 * result carries paths and archive positions rather than open files; OpenSource opens one when its
 * content is wanted.
 */
#include "discovery.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace logview {
namespace {

// The length is tested first, so that s.size() - n cannot wrap around for a name shorter than the
// suffix.
bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Log files end in ".log" (or, in the older layout, in ".<pid>"); anything
// else in a log directory is not ours to show.
bool IsLogName(const std::string& name) {
  if (EndsWith(name, ".log")) return true;
  // In "app.1234" the dot is at 3 and only digits follow, so it is a log name; "app." has nothing
  // after its dot and is refused, as is "app.12a".
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return false;
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

struct Walker {
  Reporter* report;  // null: stay quiet
  bool want_archives;
  // Disk files and archives in walk order; archives are expanded afterwards,
  // once every unpacked file is known.
  std::vector<SourceRef> found;
  // Device and inode of what was added, so a file reached through overlapping paths or a second
  // hard link is listed once, under the name met first.
  std::set<std::pair<dev_t, ino_t>> seen;

  void Complain(const std::string& what, const std::string& why) {
    if (report != nullptr) report->Error(what, why);
  }

  void AddFile(const std::string& path, const std::string& display, const struct stat& st,
               bool archive) {
    if (archive && !want_archives) return;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    SourceRef ref;
    ref.kind = archive ? SourceRef::kZipEntry : SourceRef::kDisk;
    ref.path = path;
    ref.display = display;
    ref.dev = st.st_dev;
    ref.ino = st.st_ino;
    found.push_back(std::move(ref));
  }

  // Recurses depth first. With an empty display_dir the names shown are relative to the start of
  // the walk; otherwise the prefix grows along with the path.
  void Walk(const std::string& dir, const std::string& display_dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      // A directory can vanish between being listed and being opened, so ENOENT passes in silence;
      // another failure is reported and costs only this subtree.
      if (errno != ENOENT) Complain(dir, std::string("cannot read directory: ") + std::strerror(errno));
      return;
    }
    // The names are read and the handle closed before descending, so the recursion holds one
    // directory open at a time, however deep the tree. They are sorted because readdir promises no
    // order.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string path = dir + "/" + name;
      std::string display = display_dir.empty() ? name : display_dir + "/" + name;
      struct stat st;
      // lstat looks at the link itself where stat would look at its target; a followed link to a
      // parent directory would send the recursion round in circles.
      if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        Walk(path, display);
      } else if (S_ISREG(st.st_mode)) {
        if (EndsWith(name, ".zip"))
          AddFile(path, display, st, true);
        else if (IsLogName(name))
          AddFile(path, display, st, false);
      }
    }
  }
};

// "/a.zip" gives an empty string, so that adding "/" and an entry name still makes a proper
// absolute path.
std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Lists the log entries of one archive, leaving out those whose file also
// lies unpacked beside it (an archive left half-written, or a directory not
// yet removed after packing): the unpacked copy is the complete one.
void ExpandArchive(const SourceRef& archive, const std::set<std::string>& unpacked,
                   Reporter* report, std::vector<SourceRef>* out) {
  std::unique_ptr<ZipArchive> zip = ZipArchive::Open(archive.path);
  if (!zip) {
    if (report != nullptr) report->Error(archive.path, "not a readable zip archive, skipped");
    return;
  }
  std::string parent = ParentDir(archive.path);
  int rc = unzGoToFirstFile(zip->handle());
  while (rc == UNZ_OK) {
    char name[4096];
    unz_file_info64 info;
    unz64_file_pos pos;
    if (unzGetCurrentFileInfo64(zip->handle(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        unzGetFilePos64(zip->handle(), &pos) != UNZ_OK) {
      // Any code but the end-of-list one makes the check after the loop report the archive;
      // entries already appended stay in the list.
      rc = UNZ_BADZIPFILE;
      break;
    }
    std::string entry(name);
    if (!entry.empty() && entry.back() != '/' && IsLogName(BaseName(entry)) &&
        unpacked.count(parent + "/" + entry) == 0) {
      // The copy keeps the archive's path, dev and ino, so an entry can still be matched to the
      // archive file it lies in.
      SourceRef ref = archive;
      ref.entry = entry;
      ref.pos = pos;
      ref.display = archive.display + ":" + entry;
      out->push_back(std::move(ref));
    }
    rc = unzGoToNextFile(zip->handle());
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE && report != nullptr)
    report->Error(archive.path, "damaged archive directory, later entries skipped");
}

std::vector<SourceRef> Discover(const std::vector<std::string>& paths, Reporter* report,
                                bool want_archives, bool quiet_missing) {
  Walker walker{report, want_archives, {}, {}};
  size_t dir_args = 0;
  for (const std::string& p : paths) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ++dir_args;
  }
  for (std::string given : paths) {
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    std::string path = AbsolutePath(given);
    struct stat st;
    // stat follows links here, unlike the walk: a link the user names outright stands for its
    // target.
    if (stat(path.c_str(), &st) != 0) {
      if (!(errno == ENOENT && quiet_missing)) walker.Complain(path, std::strerror(errno));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // With one directory, sources are named relative to it.
      walker.Walk(path, paths.size() == 1 && dir_args == 1 ? "" : given);
    } else {
      walker.AddFile(path, given, st, EndsWith(path, ".zip"));
    }
  }
  std::set<std::string> unpacked;
  for (const SourceRef& ref : walker.found)
    if (ref.kind == SourceRef::kDisk) unpacked.insert(ref.path);
  std::vector<SourceRef> sources;
  for (const SourceRef& ref : walker.found) {
    if (ref.kind == SourceRef::kDisk)
      sources.push_back(ref);
    else
      ExpandArchive(ref, unpacked, report, &sources);
  }
  return sources;
}

}  // namespace

std::string SourceRef::FileName() const { return BaseName(kind == kDisk ? path : entry); }

std::string SourceRef::FullName() const { return kind == kDisk ? path : path + ":" + entry; }

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  // Without a readable working directory the path goes back as it was given, still relative.
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (path.empty() || path == ".") return base;
  // With base "/var", "./logs" becomes "/var/logs": substr(1) keeps the slash. A base of "/" is
  // replaced by nothing, or the result would begin with two slashes.
  if (path.compare(0, 2, "./") == 0) return (base == "/" ? "" : base) + path.substr(1);
  return (base == "/" ? "" : base) + "/" + path;
}

std::unique_ptr<ByteSource> OpenSource(const SourceRef& ref, std::string* error) {
  if (ref.kind == SourceRef::kDisk) return DiskSource::Open(ref.path, 0, error);
  return OwnedZipEntrySource::Open(ref.path, ref.pos, error);
}

std::vector<SourceRef> DiscoverSources(const std::vector<std::string>& paths, Reporter* report,
                                       bool quiet_missing) {
  return Discover(paths, report, true, quiet_missing);
}

std::vector<SourceRef> DiscoverDiskFiles(const std::vector<std::string>& paths) {
  return Discover(paths, nullptr, false, true);
}

}  // namespace logview
