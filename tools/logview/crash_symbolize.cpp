/*
 * Parses the text of a crash report and turns the addresses in it into functions, files and lines
 * with elfutils. ParseCrashReport splits the text into the signal line, the PC, the stack frames
 * and the recorded modules. Resolve takes a frame to its module, has Locate find and open a binary
 * for it, then joins the symbol table, the inlining records and the line table into a list of
 * functions, innermost first. FormatResolvedText writes that list back over the frame lines, which
 * it finds by the line index the parser stored, so both must be given the same text. Opened
 * binaries and the build id index of the debug directories are kept in the symbolizer and reused
 * between frames and reports.
 */
#include "crash_symbolize.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace logview {
namespace {

constexpr std::string_view kModulesHeader = "*** Modules (";
constexpr std::string_view kCrashTime = "*** Crash time ";
// How much of a debug directory is searched for files by build id.
constexpr int kMaxIndexDepth = 4;
// Counted over all debug directories of one symbolizer together, not per directory.
constexpr size_t kMaxIndexFiles = 20000;

// substr clamps to the string's end, so a line shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "0x" hex digits at *pos; advances past them.
bool HexAt(std::string_view s, size_t* pos, uint64_t* value) {
  // compare throws when *pos is past the end, so callers must pass a position no greater than
  // s.size().
  if (s.compare(*pos, 2, "0x") != 0) return false;
  size_t p = *pos + 2;
  uint64_t v = 0;
  size_t digits = 0;
  for (; p < s.size(); ++p, ++digits) {
    char c = s[p];
    // Lowercase digits alone are taken; an uppercase letter ends the number like any other
    // character.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    // Sixteen digits fill 64 bits; a seventeenth fails the parse instead of shifting the top digit
    // out.
    if (digits == 16) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  // A bare "0x" is no number. On failure *pos and *value keep their old contents.
  if (digits == 0) return false;
  *pos = p;
  *value = v;
  return true;
}

// Reads exactly width digits, so "07" with width 2 gives 7 while "7 " fails. Success also proves
// that pos + width is within s, which ParseCrashTime relies on.
bool DecimalField(std::string_view s, size_t pos, size_t width, int* value) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "<lead>@ <blanks>0x<hex> <symbol>": the frame line's layout.
bool ParseFrameLine(std::string_view line, std::string_view lead, CrashFrame* frame) {
  if (!StartsWith(line, lead)) return false;
  size_t p = lead.size();
  if (line.compare(p, 2, "@ ") != 0) return false;
  p += 2;
  while (p < line.size() && line[p] == ' ') ++p;
  if (!HexAt(line, &p, &frame->address)) return false;
  // One blank separates address and symbol and is dropped; a line that ends after the address
  // leaves the symbol empty.
  if (p < line.size() && line[p] == ' ') ++p;
  frame->recorded_symbol.assign(line.substr(p));
  return true;
}

// "    0x<bias> 0x<start>-0x<end> <build id or -> <path>"
bool ParseModuleLine(std::string_view line, CrashModule* m) {
  // Fields are stored as they are read, so a false return can leave *m half filled; the caller
  // must drop it then.
  if (!StartsWith(line, "    ")) return false;
  size_t p = 4;
  if (!HexAt(line, &p, &m->load_bias) || p >= line.size() || line[p] != ' ') return false;
  ++p;
  if (!HexAt(line, &p, &m->code_start) || p >= line.size() || line[p] != '-') return false;
  ++p;
  if (!HexAt(line, &p, &m->code_end) || p >= line.size() || line[p] != ' ') return false;
  ++p;
  // The id ends at the next blank and the rest of the line is the path, so a path may contain
  // blanks.
  size_t space = line.find(' ', p);
  if (space == std::string_view::npos || space == p) return false;
  std::string_view id = line.substr(p, space - p);
  // An id recorded as "-" becomes the empty string, which Locate takes to mean that there is
  // nothing to verify a file against.
  m->build_id = id == "-" ? "" : std::string(id);
  m->path.assign(line.substr(space + 1));
  return !m->path.empty();
}

// "*** Crash time YYYY-MM-DD HH:MM:SS.uuuuuu ..." as civil microseconds.
int64_t ParseCrashTime(std::string_view line) {
  // The line must begin with kCrashTime; the callers have matched that prefix before they come
  // here.
  size_t p = kCrashTime.size();
  int y, mo, d, h, mi, s, us;
  // The order of these tests matters: once DecimalField has succeeded, the substr after it starts
  // at the line's end at the latest and yields an empty string there instead of throwing.
  if (!DecimalField(line, p, 4, &y) || line.substr(p + 4, 1) != "-" ||
      !DecimalField(line, p + 5, 2, &mo) || line.substr(p + 7, 1) != "-" ||
      !DecimalField(line, p + 8, 2, &d) || line.substr(p + 10, 1) != " " ||
      !DecimalField(line, p + 11, 2, &h) || line.substr(p + 13, 1) != ":" ||
      !DecimalField(line, p + 14, 2, &mi) || line.substr(p + 16, 1) != ":" ||
      !DecimalField(line, p + 17, 2, &s) || line.substr(p + 19, 1) != "." ||
      !DecimalField(line, p + 20, 6, &us))
    return kNoTime;
  // Second 60 is let through, as a leap second is written that way.
  if (d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) return kNoTime;
  return CivilMicros(y, mo, d, h, mi, s, us);
}

// The views point into text, which must outlive them. A final newline adds no empty line, while
// blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b". CrashFrame::line_index counts in
// this list.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string Demangle(const char* symbol) {
  if (symbol == nullptr) return "";
  // A versioned symbol ("name@@GLIBC_2.34") is named without its version.
  std::string name(symbol);
  size_t at = name.find('@');
  // A name that starts with "@" is left whole, since cutting there would leave nothing.
  if (at != std::string::npos && at > 0) name.resize(at);
  int status = 0;
  char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A name that does not demangle, such as that of a C function, is returned as it stands.
  std::string out = status == 0 && demangled != nullptr ? demangled : name;
  // The demangler allocates its result with malloc; it is copied into out before being freed, and
  // freeing null does nothing.
  std::free(demangled);
  return out;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex(uint64_t v) {
  // The longest result is "0x", 16 digits and the terminator, 19 bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Adds the build ids of the files below dir to *index. *files runs on through the recursion and
// from one top directory to the next, which makes the file limit a total. An unreadable directory
// is skipped silently.
void IndexDirectory(const std::string& dir, int depth, std::map<std::string, std::string>* index,
                    size_t* files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Leaves by break rather than return so that the directory is still closed.
    if (*files >= kMaxIndexFiles) break;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The top directory has depth 0, so directories down to depth 4 are read. As stat follows
      // links, this limit also ends a loop of linked directories.
      if (depth < kMaxIndexDepth) IndexDirectory(path, depth + 1, index, files);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Counted before the id is read: files without a build id cost an open too and use up the
    // limit.
    ++*files;
    std::string id = ReadBuildId(path);
    // A full binary is better than a debug file that lacks code; either
    // resolves, so keep the first one found.
    if (!id.empty()) index->emplace(id, path);
  }
  closedir(d);
}

// The name a DWARF function entry gives: its linkage name demangled (an
// inlined instance takes it from its abstract origin), else its name.
std::string DieName(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  const char* linkage = nullptr;
  // DW_AT_MIPS_linkage_name is the vendor attribute that carried the linkage name before DWARF had
  // a standard one.
  if (dwarf_attr_integrate(die, DW_AT_linkage_name, &attr) != nullptr ||
      dwarf_attr_integrate(die, DW_AT_MIPS_linkage_name, &attr) != nullptr)
    linkage = dwarf_formstring(&attr);
  if (linkage != nullptr) return Demangle(linkage);
  const char* plain = dwarf_diename(die);
  return plain != nullptr ? plain : "";
}

// The functions whose code holds address, innermost first: every inlined
// instance around it, each with the line of its call in the function that
// holds it, out to the function it was all inlined into. The innermost
// one's line comes from the line table, so it is left for the caller.
std::vector<FrameFunction> InlineChain(Dwfl_Module* mod, Dwarf_Addr address) {
  std::vector<FrameFunction> chain;
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(mod, address, &bias);
  if (cu == nullptr) return chain;
  Dwarf_Die* at = nullptr;
  // The debug information uses the file's own addresses, so the bias libdwfl reports is taken off
  // first. When the lookup fails, at stays null and the loop below does not run.
  int found = dwarf_getscopes(cu, address - bias, &at);
  // Past an inlined instance those scopes go on with its abstract
  // definition's; the functions it was inlined into are the parents of
  // the innermost function's own entry.
  int innermost = -1;
  for (int i = 0; i < found && innermost < 0; ++i) {
    int tag = dwarf_tag(&at[i]);
    if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) innermost = i;
  }
  Dwarf_Die* scopes = nullptr;
  // This list starts with the function's own entry and goes outwards through its parents. It holds
  // its own copies of the entries, so the first array can be freed right after.
  int n = innermost < 0 ? 0 : dwarf_getscopes_die(&at[innermost], &scopes);
  std::free(at);
  Dwarf_Files* files = nullptr;
  size_t file_count = 0;
  // The file table belongs to the Dwarf handle and is not freed here. Without it the call lines
  // are still filled in, just not their files.
  if (dwarf_getsrcfiles(cu, &files, &file_count) != 0) files = nullptr;
  for (int i = 0; i < n; ++i) {
    int tag = dwarf_tag(&scopes[i]);
    // Lexical blocks and other scopes between the functions contribute no entry.
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    FrameFunction f;
    f.function = DieName(&scopes[i]);
    f.inlined = tag == DW_TAG_inlined_subroutine;
    // An inlined instance records where it was called, and that place lies in the function holding
    // it, so the position goes to the next function out.
    if (!chain.empty() && chain.back().inlined) {
      // The line of this function that called the one before it.
      Dwarf_Die* callee = &scopes[i];
      // Steps back over blocks to the nearest inlined instance. With the scopes g (inlined), a
      // block and f, handling f at i = 2 passes the block at 1 and reads the call line from g at
      // 0.
      for (int j = i - 1; j >= 0; --j)
        if (dwarf_tag(&scopes[j]) == DW_TAG_inlined_subroutine) {
          callee = &scopes[j];
          break;
        }
      Dwarf_Attribute attr;
      Dwarf_Word value = 0;
      if (dwarf_formudata(dwarf_attr(callee, DW_AT_call_line, &attr), &value) == 0)
        f.line = static_cast<int>(value);
      if (files != nullptr &&
          dwarf_formudata(dwarf_attr(callee, DW_AT_call_file, &attr), &value) == 0 &&
          value < file_count) {
        if (const char* name = dwarf_filesrc(files, value, nullptr, nullptr)) f.file = name;
      }
    }
    chain.push_back(std::move(f));
    // A real function ends the chain: scopes further out, such as a namespace or class, are not
    // callers.
    if (tag == DW_TAG_subprogram) break;
  }
  std::free(scopes);
  return chain;
}

}  // namespace

int64_t CrashTimeKey(std::string_view text) {
  // The last such line counts, and it must follow a newline, so the phrase in the middle of a line
  // does not match.
  size_t at = text.rfind(std::string("\n").append(kCrashTime));
  if (at == std::string_view::npos) return kNoTime;
  std::string_view line = text.substr(at + 1);
  return ParseCrashTime(line.substr(0, line.find('\n')));
}

int64_t CrashUnixMicros(std::string_view text) {
  // "... (SECONDS.UUUUUU unix time) ***" at the end of the crash time line.
  size_t at = text.rfind(std::string("\n").append(kCrashTime));
  if (at == std::string_view::npos) return kNoTime;
  std::string_view line = text.substr(at + 1);
  line = line.substr(0, line.find('\n'));
  size_t open = line.rfind(" (");
  // With no " (" in the line, dot becomes npos as well, and the one test below covers both cases.
  size_t dot = open == std::string_view::npos ? open : line.find('.', open);
  // A line cut short (a full disk, a second fault) ends anywhere.
  if (dot == std::string_view::npos || dot + 18 > line.size() ||
      line.compare(dot + 7, 11, " unix time)") != 0)
    return kNoTime;
  int64_t seconds = 0;
  for (size_t i = open + 2; i < dot; ++i) {
    if (line[i] < '0' || line[i] > '9') return kNoTime;
    seconds = seconds * 10 + (line[i] - '0');
    // Tested after each digit, so a long run of digits is given up as soon as it passes the limit.
    if (seconds > kMaxUnixSeconds) return kNoTime;
  }
  // Rejects "(.", where the loop above had no digit to look at.
  if (dot == open + 2) return kNoTime;
  int64_t micros = 0;
  for (size_t i = dot + 1; i < dot + 7; ++i) {
    if (line[i] < '0' || line[i] > '9') return kNoTime;
    micros = micros * 10 + (line[i] - '0');
  }
  // For "(12.000345 unix time)" this is 12 * 1000000 + 345 = 12000345.
  return seconds * 1000000 + micros;
}

// Returns a phrase for the first damage found, or an empty string when these checks find none. The
// tests run from a missing signal line on to the times, so a report cut early is described by its
// earliest gap.
std::string CrashDamage(std::string_view text) {
  bool signal = false, modules = false;
  bool crash_time = false, aborted = false;
  for (std::string_view line : SplitLines(text)) {
    if (!signal && IsCrashSignalLine(line)) signal = true;
    if (StartsWith(line, kModulesHeader)) modules = true;
    if (StartsWith(line, kCrashTime)) crash_time = true;
    if (StartsWith(line, "*** Aborted at ")) aborted = true;
  }
  if (!signal) return "cut short before its signal line";
  // The module section is followed by the crash time line; files of older
  // versions have neither.
  if (modules && !crash_time) return "cut short before its crash time line";
  if (crash_time && (CrashTimeKey(text) == kNoTime || CrashUnixMicros(text) == kNoTime))
    return "its crash time line is cut short, damaged or out of range";
  if (aborted && CrashUnixSeconds(text) == INT64_MIN)
    return "its \"Aborted at\" time is damaged or out of range";
  return "";
}

// code_end is exclusive: an address equal to it belongs to the next module, if one starts there.
// The result points into modules and lasts as long as that vector is unchanged.
const CrashModule* CrashReport::ModuleOf(uint64_t address) const {
  for (const CrashModule& m : modules)
    if (address >= m.code_start && address < m.code_end) return &m;
  return nullptr;
}

// The PC comes first, then the callers. With a PC of 0x20 and stack frames 0x10, 0x20 and 0x30,
// the result is the PC and 0x30. If no stack frame holds the PC, the whole stack follows it. The
// pointers refer to this report's own members, as ResolvedCrash::Of needs.
std::vector<const CrashFrame*> CrashReport::TopFrames() const {
  std::vector<const CrashFrame*> top;
  if (pc.address != 0) top.push_back(&pc);
  // The stack starts inside the handler's caller (the signal trampoline);
  // the interrupted function's frame carries the PC itself.
  size_t first = 0;
  if (pc.address != 0) {
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].address == pc.address) {
        first = i + 1;
        break;
      }
  }
  for (size_t i = first; i < frames.size(); ++i) top.push_back(&frames[i]);
  return top;
}

bool ParseCrashReport(std::string_view text, CrashReport* report) {
  *report = CrashReport();
  std::vector<std::string_view> lines = SplitLines(text);
  bool in_modules = false;
  bool seen_signal = false;
  bool in_recent = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // This test comes first so that log lines quoted in the section are stored as they are, even
    // when they look like a header or a frame.
    if (in_recent) {
      if (line == kRecentSectionEnd) in_recent = false;
      else report->recent_lines.emplace_back(line);
      continue;
    }
    if (line == kRecentSectionHeader) {
      report->has_recent_section = true;
      in_recent = true;
      continue;
    }
    // The crash time line also closes the module section; later lines can be read as frames again.
    if (StartsWith(line, kCrashTime)) {
      report->crash_key = ParseCrashTime(line);
      in_modules = false;
      continue;
    }
    if (StartsWith(line, kModulesHeader)) {
      report->has_module_section = true;
      in_modules = true;
      continue;
    }
    if (in_modules) {
      CrashModule m;
      // Lines of the section that do not parse are skipped without failing the report.
      if (ParseModuleLine(line, &m)) report->modules.push_back(std::move(m));
      continue;
    }
    if (!seen_signal && IsCrashSignalLine(line)) {
      seen_signal = true;
      report->signal_line.assign(line);
      size_t end = line.find(" (@");
      // The first 4 characters are the "*** " lead. In "*** SIGSEGV (@0x0)" the " (@" is at 11, so
      // 7 characters give "SIGSEGV". Without " (@" the name is left empty.
      report->signal_name.assign(line.substr(4, end == std::string_view::npos ? 0 : end - 4));
      continue;
    }
    CrashFrame frame;
    frame.line_index = i;
    // The PC line is accepted before the signal line too, but stack frames count only after it.
    if (ParseFrameLine(line, "PC: ", &frame)) {
      frame.return_address = false;
      frame.is_pc = true;
      report->pc = frame;
    } else if (seen_signal && ParseFrameLine(line, "    ", &frame)) {
      report->frames.push_back(std::move(frame));
    }
  }
  // The stack's frame of the interrupted function holds the PC, not a
  // return address.
  for (CrashFrame& f : report->frames)
    if (report->pc.address != 0 && f.address == report->pc.address) f.return_address = false;
  // False means that no signal line was seen; whatever else was recognised is still in *report.
  return seen_signal;
}

std::vector<std::string> ResolvedFrame::Describe() const {
  std::string where = module + "+" + Hex(offset);
  switch (status) {
    case kResolved: {
      std::vector<std::string> out;
      // One string per function, innermost first: g inlined into f gives "g at a.h:7 (prog+0x1234)
      // [inlined]" and then "f at a.cpp:20 (prog+0x1234)". Both carry the same offset, as they
      // share one address.
      for (const FrameFunction& f : functions) {
        std::string text = f.function;
        if (!f.file.empty()) text += " at " + f.file + ":" + std::to_string(f.line);
        text += " (" + where + ")";
        if (f.inlined) text += " [inlined]";
        // The note concerns the whole frame, so it goes on the first line alone.
        if (out.empty() && !note.empty()) text += " [" + note + "]";
        out.push_back(std::move(text));
      }
      if (out.empty()) out.push_back(where);
      return out;
    }
    case kNoSymbol:
      return {where + (note.empty() ? "" : " [" + note + "]")};
    case kNoModule:
      return {"(not resolved: " + note + ")"};
    case kBinaryMissing:
    case kBuildIdMismatch:
      return {where + " (not resolved: " + note + ")"};
    case kNoModuleSection:
      // Resolve stored the symbol recorded in the report here, and it is shown without a module or
      // offset.
      return {functions.empty() ? std::string() : functions[0].function};
  }
  return {where};
}

// StatusFromName compares against these strings to read a status back, so they must stay distinct,
// and a new status has to be added in both functions.
const char* StatusName(ResolvedFrame::Status status) {
  switch (status) {
    case ResolvedFrame::kResolved: return "resolved";
    case ResolvedFrame::kNoSymbol: return "no symbol";
    case ResolvedFrame::kNoModule: return "no module";
    case ResolvedFrame::kBinaryMissing: return "binary missing";
    case ResolvedFrame::kBuildIdMismatch: return "build id mismatch";
    case ResolvedFrame::kNoModuleSection: return "no module section";
  }
  return "no module section";
}

bool StatusFromName(std::string_view name, ResolvedFrame::Status* status) {
  for (ResolvedFrame::Status s :
       {ResolvedFrame::kResolved, ResolvedFrame::kNoSymbol, ResolvedFrame::kNoModule,
        ResolvedFrame::kBinaryMissing, ResolvedFrame::kBuildIdMismatch,
        ResolvedFrame::kNoModuleSection})
    if (name == StatusName(s)) {
      *status = s;
      return true;
    }
  return false;
}

// A frame is recognised by its address in memory, not its contents: it must be report.pc or an
// element of report.frames of this very object. For a copy the subtraction below would be
// meaningless.
const ResolvedFrame& ResolvedCrash::Of(const CrashFrame& frame) const {
  if (&frame == &report.pc) return pc;
  // Works because ResolveAll fills frames in the order of report.frames, one result for each.
  return frames[static_cast<size_t>(&frame - report.frames.data())];
}

// What Locate found for one module, success or failure. It owns the libdwfl session; mod belongs
// to that session and is released with it. Instances stay behind a unique_ptr, so the references
// Locate returns remain good when the map grows.
struct CrashSymbolizer::Located {
  ResolvedFrame::Status status = ResolvedFrame::kBinaryMissing;
  std::string note;  // for the unresolved cases, and "build id not recorded"
  std::string file;
  Dwfl* dwfl = nullptr;
  Dwfl_Module* mod = nullptr;
  ~Located() {
    if (dwfl != nullptr) dwfl_end(dwfl);
  }
};

struct CrashSymbolizer::Callbacks {
  Dwfl_Callbacks callbacks = {};
};

CrashSymbolizer::CrashSymbolizer(std::vector<std::string> debug_dirs)
    : debug_dirs_(std::move(debug_dirs)), callbacks_(std::make_unique<Callbacks>()) {
  // libelf requires this call before its other functions are used.
  elf_version(EV_CURRENT);
  // Separate debug files are searched next to the binary, in its .debug
  // directory, in the system's debug directory and in the given ones (by
  // build id there too). The leading "-" skips the CRC check of debug
  // links: the build id has been checked already.
  debuginfo_path_ = "-:.debug:/usr/lib/debug";
  for (const std::string& d : debug_dirs_) debuginfo_path_ += ":" + d;
  // libdwfl takes the address of a char pointer, so both the pointer and the string are members.
  // Changing debuginfo_path_ after this could move its buffer and leave the pointer dangling.
  debuginfo_path_ptr_ = debuginfo_path_.data();
  callbacks_->callbacks.find_elf = dwfl_build_id_find_elf;
  callbacks_->callbacks.find_debuginfo = dwfl_standard_find_debuginfo;
  callbacks_->callbacks.section_address = dwfl_offline_section_address;
  callbacks_->callbacks.debuginfo_path = &debuginfo_path_ptr_;
}

CrashSymbolizer::~CrashSymbolizer() = default;

const std::map<std::string, std::string>& CrashSymbolizer::DebugDirIndex() {
  if (!indexed_) {
    // Set before the walk, so the directories are searched once even if nothing is found. Files
    // added to them later are not noticed.
    indexed_ = true;
    size_t files = 0;
    for (const std::string& d : debug_dirs_) IndexDirectory(d, 0, &index_, &files);
  }
  return index_;
}

const CrashSymbolizer::Located& CrashSymbolizer::Locate(const CrashModule& module) {
  // The bias is part of the key because the module is reported to libdwfl at that bias; the same
  // binary mapped elsewhere needs a session of its own.
  const std::string key = module.build_id + "\n" + module.path + "\n" + Hex(module.load_bias);
  auto it = located_.find(key);
  if (it != located_.end()) return *it->second;
  auto located = std::make_unique<Located>();
  Located& l = *located;
  // Stored before the search, so a failure is remembered too and the next frame of that module
  // does not repeat it. l stays valid, as only the owning pointer moves.
  located_.emplace(key, std::move(located));

  std::string found_other;  // a file of another build, for the message
  std::string other_id;
  if (module.build_id.empty()) {
    // Nothing to check against: take the recorded path and say so.
    if (IsRegularFile(module.path)) {
      l.file = module.path;
      l.note = "no build id recorded, not verified";
    }
  } else {
    // The recorded path is tried first, then each debug directory by name: for /opt/bin/srv and
    // the directory /dbg these are /dbg/srv and /dbg/srv.debug.
    std::vector<std::string> candidates = {module.path};
    for (const std::string& d : debug_dirs_) {
      candidates.push_back(d + "/" + BaseName(module.path));
      candidates.push_back(d + "/" + BaseName(module.path) + ".debug");
    }
    for (const std::string& c : candidates) {
      if (!IsRegularFile(c)) continue;
      std::string id = ReadBuildId(c);
      if (id == module.build_id) {
        l.file = c;
        break;
      }
      // Only the first file with a differing id is kept, to be named in the message if nothing
      // matches.
      if (found_other.empty()) {
        found_other = c;
        other_id = id.empty() ? "none" : id;
      }
    }
    // The index has to open every file it counts, so it is built only when the names above gave no
    // match.
    if (l.file.empty()) {
      const auto& index = DebugDirIndex();
      auto hit = index.find(module.build_id);
      if (hit != index.end()) l.file = hit->second;
    }
  }
  if (l.file.empty()) {
    if (!found_other.empty()) {
      l.status = ResolvedFrame::kBuildIdMismatch;
      l.note = "build id differs: the crash has " +
               (module.build_id.empty() ? std::string("none") : module.build_id) + ", " +
               found_other + " has " + other_id;
    } else {
      l.status = ResolvedFrame::kBinaryMissing;
      l.note = "binary not found: " + module.path +
               (module.build_id.empty() ? "" : " with build id " + module.build_id);
    }
    return l;
  }

  // The file is reported between begin and end, which libdwfl requires; the descriptor -1 makes it
  // open the file itself. If no session could be created, mod stays null and is handled as an
  // unreadable file below.
  l.dwfl = dwfl_begin(&callbacks_->callbacks);
  if (l.dwfl != nullptr) {
    dwfl_report_begin(l.dwfl);
    // With add_p_vaddr the module's addresses are its ELF addresses plus
    // the bias, which is how the crashing process had it mapped.
    l.mod = dwfl_report_elf(l.dwfl, BaseName(module.path).c_str(), l.file.c_str(), -1,
                            module.load_bias, true);
    dwfl_report_end(l.dwfl, nullptr, nullptr);
  }
  if (l.mod == nullptr) {
    l.status = ResolvedFrame::kBinaryMissing;
    l.note = "cannot read " + l.file + ": " + dwfl_errmsg(-1);
    return l;
  }
  // Says just that the binary is open; Resolve still changes its copy to kNoSymbol when the
  // address has no name.
  l.status = ResolvedFrame::kResolved;
  return l;
}

ResolvedFrame CrashSymbolizer::Resolve(const CrashReport& report, const CrashFrame& frame) {
  ResolvedFrame r;
  if (!report.has_module_section) {
    r.status = ResolvedFrame::kNoModuleSection;
    r.functions.push_back(FrameFunction{frame.recorded_symbol, "", 0, false});
    return r;
  }
  const CrashModule* module = report.ModuleOf(frame.address);
  if (module == nullptr) {
    r.status = ResolvedFrame::kNoModule;
    r.note = "address " + Hex(frame.address) + " is in no recorded module";
    return r;
  }
  r.module = BaseName(module->path);
  r.build_id = module->build_id;
  // Taken from the recorded address, not the adjusted lookup one: 0x7f0000001234 with bias
  // 0x7f0000000000 gives 0x1234, the ELF address in the file.
  r.offset = frame.address - module->load_bias;
  const Located& l = Locate(*module);
  r.status = l.status;
  // Copied for resolved frames as well, so the remark that the build id was not verified reaches
  // the output.
  r.note = l.note;
  if (l.status != ResolvedFrame::kResolved) return r;

  // A return address lies past its call, possibly on the next line or in
  // the next function; the call itself is just before it.
  const Dwarf_Addr lookup = frame.return_address ? frame.address - 1 : frame.address;
  GElf_Off symbol_offset = 0;
  GElf_Sym sym;
  const char* symbol =
      dwfl_module_addrinfo(l.mod, lookup, &symbol_offset, &sym, nullptr, nullptr, nullptr);
  std::vector<FrameFunction> chain = InlineChain(l.mod, lookup);
  // The symbol table names the outermost function fully (namespaces,
  // parameters); code inlined into it has only the debug information's.
  if (symbol != nullptr) {
    // Without debug information the chain is empty, and the symbol alone makes a single entry.
    if (chain.empty()) chain.push_back(FrameFunction{});
    chain.back().function = Demangle(symbol);
  }
  // The last entry is the function that holds all the inlined ones; if it has no name, the frame
  // counts as having no symbol.
  if (chain.empty() || chain.back().function.empty()) {
    r.status = ResolvedFrame::kNoSymbol;
    return r;
  }
  // The line table describes the innermost code, hence front(); InlineChain has set the positions
  // of the outer functions from their call sites.
  if (Dwfl_Line* line = dwfl_module_getsrc(l.mod, lookup)) {
    int lineno = 0;
    const char* src = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr);
    if (src != nullptr) {
      chain.front().file = src;
      chain.front().line = lineno;
    }
  }
  r.functions = std::move(chain);
  return r;
}

ResolvedCrash CrashSymbolizer::ResolveAll(std::string_view text, const StoredFrames* stored) {
  ResolvedCrash crash;
  ParseCrashReport(text, &crash.report);
  auto resolve = [&](const CrashFrame& f) {
    ResolvedFrame r = Resolve(crash.report, f);
    // Stored results step in only where the local lookup failed, and only if they are resolved
    // themselves. A report without modules keeps its recorded symbols.
    if (stored != nullptr && r.status != ResolvedFrame::kResolved &&
        r.status != ResolvedFrame::kNoModuleSection) {
      // The key includes return_address because the same number is looked up one byte earlier when
      // it is a return address, and may give another line.
      auto it = stored->find({f.address, f.return_address});
      if (it != stored->end() && it->second.status == ResolvedFrame::kResolved) r = it->second;
    }
    return r;
  };
  if (crash.report.pc.address != 0) crash.pc = resolve(crash.report.pc);
  // The order must match report.frames, since Of finds a result by position.
  for (const CrashFrame& f : crash.report.frames) crash.frames.push_back(resolve(f));
  return crash;
}

std::string FormatResolvedText(std::string_view text, const ResolvedCrash& crash) {
  if (!crash.report.has_module_section) return std::string(text);
  std::vector<std::string_view> lines = SplitLines(text);
  // Each original line keeps its slot even when its replacement spans several lines, so the line
  // indexes of later frames stay right.
  std::vector<std::string> replaced(lines.begin(), lines.end());
  auto rewrite = [&](const CrashFrame& f) {
    if (f.line_index >= lines.size()) return;
    std::string_view line = lines[f.line_index];
    // Keep everything up to the address; the recorded symbol goes.
    size_t x = line.find("0x");
    size_t end = x == std::string_view::npos ? x : line.find(' ', x);
    // For "    @     0x1234 old" this keeps "    @     0x1234"; a line that ends with the address
    // is kept whole.
    std::string head(line.substr(0, end == std::string_view::npos ? line.size() : end));
    std::string out;
    for (const std::string& part : crash.Of(f).Describe()) {
      if (!out.empty()) out.push_back('\n');
      // Every inlined function gets a line of its own with the address repeated, so each one still
      // has the layout of a frame line.
      out += head + " " + part;
    }
    replaced[f.line_index] = std::move(out);
  };
  if (crash.report.pc.address != 0) rewrite(crash.report.pc);
  for (const CrashFrame& f : crash.report.frames) rewrite(f);
  std::string out;
  for (size_t i = 0; i < replaced.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += replaced[i];
  }
  // SplitLines drops the final newline, so it is put back when the text had one.
  if (!text.empty() && text.back() == '\n') out.push_back('\n');
  return out;
}

// Parses once to decide whether there is anything to resolve; text without a signal line or module
// section comes back unchanged before any binary is opened. ResolveAll then parses again for
// itself.
std::string CrashSymbolizer::SymbolizeText(std::string_view text, const StoredFrames* stored) {
  CrashReport report;
  if (!ParseCrashReport(text, &report) || !report.has_module_section) return std::string(text);
  return FormatResolvedText(text, ResolveAll(text, stored));
}

// Gives the id as lowercase hex, two digits a byte, so the bytes ab 01 become "ab01". A file that
// cannot be opened, is not ELF or has no build id gives an empty string.
std::string ReadBuildId(const std::string& path) {
  // Repeated here because this function can be called without a CrashSymbolizer having been made.
  elf_version(EV_CURRENT);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string id;
  if (Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
    const void* bytes = nullptr;
    // Without an id n is zero or negative, and the loop below does nothing.
    ssize_t n = elf_kind(elf) == ELF_K_ELF ? dwelf_elf_gnu_build_id(elf, &bytes) : -1;
    for (ssize_t i = 0; i < n; ++i) {
      char hex[3];
      // The bytes lie in memory owned by elf, so they are turned into text before elf_end. Reading
      // them as unsigned keeps values from 0x80 up at two digits.
      std::snprintf(hex, sizeof hex, "%02x", static_cast<const unsigned char*>(bytes)[i]);
      id += hex;
    }
    elf_end(elf);
  }
  close(fd);
  return id;
}

}  // namespace logview
