/*
 * Writes and reads back the two texts of an export bundle, a tab-separated manifest and a JSON
 * list of resolved frames per crash, and looks up stored frames by crash entry. On the first
 * question about an archive, BundleIndex::FramesOf parses the manifest, follows each row of its
 * crash table to a frames entry and keeps the results in archives_. The parsers skip damaged rows
 * or frames and keep the rest, so a false result can still come with usable data. Each Format
 * function and its Parse counterpart must change together.
 */
#include "bundle.h"

#include <unzip.h>

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace logview {
namespace {

using Json = nlohmann::json;

// The parsers compare these strings exactly, so changing one makes bundles that were already
// written unreadable.
constexpr std::string_view kManifestFirst = "logview export";
constexpr std::string_view kEntriesHeader = "entry\tbytes\tfrom";
constexpr std::string_view kFramesHeader = "crash\tresolved frames";
constexpr std::string_view kModulesHeader = "build id\tmodule";
constexpr std::string_view kFramesFormat = "logview resolved crash frames 1";

// Names and paths go into a table of tab-separated lines: tabs, line
// breaks, other controls and the backslash are written as \xNN.
std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // In UTF-8 the control characters U+0080 to U+009F are the byte c2 followed by 80 to 9f. Both
    // bytes are escaped, so c2 85 becomes \xc2\x85; other multi-byte characters pass through
    // unchanged.
    bool c1 = c == 0xc2 && i + 1 < text.size() &&
              static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (c >= 0x20 && c != 0x7f && c != '\\' && !c1) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    for (size_t b = 0; b < (c1 ? 2u : 1u); ++b) {
      unsigned char e = static_cast<unsigned char>(text[i + b]);
      char esc[4] = {'\\', 'x', kHex[e >> 4], kHex[e & 15]};
      out.append(esc, 4);
    }
    // The second byte was written above; without this step it would be taken as an ordinary byte
    // and added again unescaped.
    if (c1) ++i;
  }
  return out;
}

// Accepts lower case only, which is what Escape and Hex write.
int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    // Three characters must follow the backslash. No other escape is known, so a lone backslash
    // fails as well; out then holds the part decoded before it.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    int hi = HexDigit(text[i + 2]), lo = HexDigit(text[i + 3]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi << 4 | lo));
    i += 3;
  }
  return true;
}

// The views point into line and live only as long as its text. Empty fields are kept: "a\t\tb"
// gives three fields, and an empty line gives one.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool ParseCount(std::string_view text, uint64_t* value) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop needs no
  // overflow check.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

bool ParseHex(const Json& value, uint64_t* out) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  // Allows "0x" and 1 to 16 digits, so the shifts below cannot lose a digit. "0x1f" gives 1 * 16 +
  // 15 = 31.
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || s[1] != 'x') return false;
  uint64_t v = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// A member of an object, or null when it has none (or is no object).
const Json& Member(const Json& object, const char* key) {
  // One shared null that outlives every call, so the returned reference stays valid and lookups
  // can be chained without testing for a missing member.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it != object.end() ? *it : kNull;
}

// The string member of an object, or "" when it is missing or no string.
std::string StringOf(const Json& object, const char* key) {
  const Json& value = Member(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// ParseStoredFrames reads these same keys. It drops a frame whose address, return_address, status
// or offset is missing or malformed, while a missing module, build_id or note just becomes empty.
Json FrameJson(const CrashFrame& frame, const ResolvedFrame& r) {
  Json o = Json::object();
  o["address"] = Hex(frame.address);
  o["return_address"] = frame.return_address;
  o["status"] = StatusName(r.status);
  o["module"] = r.module;
  o["build_id"] = r.build_id;
  o["offset"] = Hex(r.offset);
  o["note"] = r.note;
  Json functions = Json::array();
  for (const FrameFunction& f : r.functions)
    functions.push_back({{"function", f.function}, {"file", f.file}, {"line", f.line},
                         {"inlined", f.inlined}});
  o["functions"] = std::move(functions);
  return o;
}

}  // namespace

std::string FormatManifest(const Manifest& m) {
  std::string out;
  // Nothing here adds kManifestFirst: the caller must put it first in head, or ParseManifest
  // refuses the text. An empty head line would read back as the end of the head.
  for (const std::string& line : m.head) out += Escape(line) + "\n";
  out += "\n" + std::string(kEntriesHeader) + "\n";
  // Every row contains a tab, so it is never the blank line that ends a table, and Escape keeps
  // tabs and line breaks in names from splitting a row.
  for (const Manifest::Entry& e : m.entries) {
    out += Escape(e.name) + "\t" + std::to_string(e.bytes) + "\t" + Escape(e.from);
    if (!e.problem.empty()) out += "\t(" + Escape(e.problem) + ")";
    out += "\n";
  }
  if (!m.resolved_frames.empty()) {
    out += "\n" + std::string(kFramesHeader) + "\n";
    for (const auto& [crash, frames] : m.resolved_frames)
      out += Escape(crash) + "\t" + Escape(frames) + "\n";
  }
  if (!m.modules.empty()) {
    out += "\n" + std::string(kModulesHeader) + "\n";
    for (const Manifest::Module& mod : m.modules)
      out += (mod.build_id.empty() ? std::string("-") : Escape(mod.build_id)) + "\t" +
             Escape(mod.path) + "\n";
  }
  return out;
}

bool ParseManifest(std::string_view text, Manifest* m, std::string* why) {
  *m = Manifest();
  why->clear();
  enum { kHead, kBetween, kEntries, kFrames, kModules } part = kHead;
  size_t number = 0;
  // Keeps the first problem only, with its line number; later ones do not replace it.
  auto damaged = [&](const char* what) {
    if (why->empty()) *why = "manifest line " + std::to_string(number) + ": " + what;
  };
  if (text.substr(0, text.find('\n')) != kManifestFirst) {
    *why = "not a manifest of logview's";
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    // A blank line ends the current part, and the next line must be a table header. After an
    // unknown header part stays kBetween, so the rows of that table are passed over until a blank
    // line and a known header, or the header alone, bring the reading back.
    if (line.empty()) {
      part = kBetween;
      continue;
    }
    if (part == kHead) {
      std::string plain;
      // A head line with a bad escape is still kept, up to the escape.
      if (!Unescape(line, &plain)) damaged("bad escape");
      m->head.push_back(std::move(plain));
      continue;
    }
    if (part == kBetween) {
      if (line == kEntriesHeader) part = kEntries;
      else if (line == kFramesHeader) part = kFrames;
      else if (line == kModulesHeader) part = kModules;
      else damaged("unknown table");
      continue;
    }
    std::vector<std::string_view> f = Fields(line);
    if (part == kEntries) {
      Manifest::Entry e;
      std::string problem;
      // The fourth field is there only for a problem, in parentheses. Its length is tested first,
      // so that a lone "(" cannot serve as both of them and size() - 2 cannot wrap.
      if (f.size() < 3 || f.size() > 4 || !Unescape(f[0], &e.name) ||
          !ParseCount(f[1], &e.bytes) || !Unescape(f[2], &e.from) ||
          (f.size() == 4 && (f[3].size() < 2 || f[3].front() != '(' || f[3].back() != ')' ||
                             !Unescape(f[3].substr(1, f[3].size() - 2), &e.problem)))) {
        damaged("bad entry line");
        continue;
      }
      m->entries.push_back(std::move(e));
    } else if (part == kFrames) {
      std::string crash, frames;
      if (f.size() != 2 || !Unescape(f[0], &crash) || !Unescape(f[1], &frames)) {
        damaged("bad resolved frames line");
        continue;
      }
      // If a crash is listed twice, the later row wins.
      m->resolved_frames[crash] = frames;
    } else {
      Manifest::Module mod;
      if (f.size() != 2 || !Unescape(f[1], &mod.path) ||
          (f[0] != "-" && !Unescape(f[0], &mod.build_id))) {
        damaged("bad module line");
        continue;
      }
      m->modules.push_back(std::move(mod));
    }
  }
  return why->empty();
}

std::string FormatStoredFrames(const ResolvedCrash& crash) {
  Json frames = Json::array();
  // The program counter goes first, and is left out when its address is zero. Report frames and
  // resolved frames are paired by index, so the loop below ends with the shorter list.
  if (crash.report.pc.address != 0) frames.push_back(FrameJson(crash.report.pc, crash.pc));
  for (size_t i = 0; i < crash.report.frames.size() && i < crash.frames.size(); ++i)
    frames.push_back(FrameJson(crash.report.frames[i], crash.frames[i]));
  Json doc = {{"format", kFramesFormat}, {"frames", std::move(frames)}};
  // With the replace handler, bytes that are not valid UTF-8 in a path or function name become
  // U+FFFD; the default handler would throw.
  return doc.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseStoredFrames(std::string_view text, StoredFrames* out, std::string* why) {
  out->clear();
  // The last argument turns exceptions off: malformed JSON gives a discarded value, tested next.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || StringOf(doc, "format") != kFramesFormat) {
    *why = "not a file of resolved crash frames";
    return false;
  }
  const Json& frames = Member(doc, "frames");
  if (!frames.is_array()) {
    *why = "no frames";
    return false;
  }
  why->clear();
  // A damaged frame is skipped and makes the result false, but the others are still stored. The
  // key holds the address and return_address, so a program counter and a return address of equal
  // value stay apart; a repeated key replaces the earlier frame.
  for (const Json& f : frames) {
    uint64_t address = 0, offset = 0;
    ResolvedFrame r;
    const Json& ret = Member(f, "return_address");
    if (!ParseHex(Member(f, "address"), &address) || !ret.is_boolean() ||
        !StatusFromName(StringOf(f, "status"), &r.status) ||
        !ParseHex(Member(f, "offset"), &offset)) {
      *why = "a frame is damaged";
      continue;
    }
    r.offset = offset;
    r.module = StringOf(f, "module");
    r.build_id = StringOf(f, "build_id");
    r.note = StringOf(f, "note");
    const Json& functions = Member(f, "functions");
    if (functions.is_array()) {
      for (const Json& fn : functions) {
        if (!fn.is_object()) continue;
        FrameFunction ff;
        ff.function = StringOf(fn, "function");
        ff.file = StringOf(fn, "file");
        const Json& line = Member(fn, "line");
        if (line.is_number_unsigned()) {
          uint64_t v = line.get<uint64_t>();
          // A line number too large for an int becomes 0 instead of wrapping to a wrong one.
          ff.line = v <= INT32_MAX ? static_cast<int>(v) : 0;
        }
        const Json& inlined = Member(fn, "inlined");
        ff.inlined = inlined.is_boolean() && inlined.get<bool>();
        r.functions.push_back(std::move(ff));
      }
    }
    // A resolved frame names a function; one that names none is not.
    if (r.status == ResolvedFrame::kResolved &&
        (r.functions.empty() || r.functions.back().function.empty())) {
      *why = "a frame is damaged";
      continue;
    }
    (*out)[{address, ret.get<bool>()}] = std::move(r);
  }
  return why->empty();
}

bool ReadZipEntry(void* zip_handle, const std::string& name, size_t limit, std::string* data,
                  std::string* why) {
  unzFile zip = static_cast<unzFile>(zip_handle);
  data->clear();
  // The 1 asks minizip for a case-sensitive match of the name.
  if (unzLocateFile(zip, name.c_str(), 1) != UNZ_OK) {
    *why = "missing";
    return false;
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) {
    *why = "damaged archive entry: cannot open it";
    return false;
  }
  char buf[64 * 1024];
  int got;
  while ((got = unzReadCurrentFile(zip, buf, sizeof buf)) > 0) {
    // Counts the inflated bytes as they arrive and tests before appending, so data never grows
    // beyond limit, whatever size the archive declares.
    if (data->size() + static_cast<size_t>(got) > limit) {
      unzCloseCurrentFile(zip);
      *why = "larger than " + std::to_string(limit >> 20) + " MiB";
      return false;
    }
    data->append(buf, static_cast<size_t>(got));
  }
  // Closing is what reports a checksum mismatch, once the entry was read to its end. It also runs
  // after an inflate error, so the handle is free for the next entry.
  int closed = unzCloseCurrentFile(zip);
  if (got < 0 || closed == UNZ_CRCERROR) {
    *why = got < 0 ? "damaged archive entry: inflate error" : "damaged archive entry: checksum mismatch";
    return false;
  }
  return true;
}

const StoredFrames* BundleIndex::FramesOf(const SourceRef& ref) {
  if (ref.kind != SourceRef::kZipEntry) return nullptr;
  Archive& a = archives_[ref.path];
  if (!a.read) {
    // Set before anything can fail, so an unreadable archive is tried once and later calls go
    // straight to the lookup.
    a.read = true;
    std::unique_ptr<ZipArchive> zip = ZipArchive::Open(ref.path);
    std::string text, why;
    // A day archive has no manifest: nothing was stored.
    if (!zip || unzLocateFile(zip->handle(), kManifestName, 1) != UNZ_OK) return nullptr;
    if (!ReadZipEntry(zip->handle(), kManifestName, kMaxManifestBytes, &text, &why) ||
        !ParseManifest(text, &a.manifest, &why))
      report_->Damaged(ref.path + ":" + kManifestName, why);
    // Also runs after a damaged manifest, over the rows that could be read.
    for (const auto& [crash, frames_entry] : a.manifest.resolved_frames) {
      std::string frames_text;
      auto stored = std::make_unique<StoredFrames>();
      if (!ReadZipEntry(zip->handle(), frames_entry, kMaxFramesBytes, &frames_text, &why) ||
          !ParseStoredFrames(frames_text, stored.get(), &why))
        report_->Damaged(ref.path + ":" + frames_entry, why);
      // Stored even when reading failed, so a crash with damaged frames gives a non-null result
      // that may be empty or partial.
      a.frames[crash] = std::move(stored);
    }
  }
  // The result belongs to the index: callers must not delete it or use it after the index is gone.
  auto it = a.frames.find(ref.entry);
  return it == a.frames.end() ? nullptr : it->second.get();
}

}  // namespace logview
