// Crash files resolved offline: the dump's addresses turned into functions,
// source files and lines, using the module section the library writes at
// the end of every dump (load bias, code range, GNU build id, path of each
// module). A module is matched to a file on this machine by its build id,
// so a crash file copied from a user's machine resolves against the same
// binaries, or their separate debug files, and never against a different
// build: then the frame says why it could not be resolved.
#ifndef LOGVIEW_CRASH_SYMBOLIZE_H
#define LOGVIEW_CRASH_SYMBOLIZE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log_format.h"

namespace logview {

struct CrashModule {
  uint64_t load_bias = 0;   // runtime address minus ELF virtual address
  uint64_t code_start = 0;  // [code_start, code_end): its executable segments
  uint64_t code_end = 0;
  std::string build_id;     // lower-case hex; empty when none was recorded
  std::string path;
};

struct CrashFrame {
  uint64_t address = 0;
  // A return address points just past its call; the interrupted program
  // counter (the PC line, and the stack's frame for it) does not.
  bool return_address = true;
  bool is_pc = false;          // the PC line
  std::string recorded_symbol;  // as the crashing process named it
  size_t line_index = 0;       // line of the crash text it came from
};

struct CrashReport {
  std::string signal_line;
  std::string signal_name;  // "SIGSEGV", or "Signal 10"
  CrashFrame pc;            // address 0 when the dump has none
  std::vector<CrashFrame> frames;  // the stack, innermost first
  std::vector<CrashModule> modules;
  bool has_module_section = false;
  // The crash time line as a merge key (civil microseconds); kNoTime when
  // the dump has none (files of older versions).
  int64_t crash_key = kNoTime;
  // The recent lines the process kept before the crash, oldest first, as
  // the file holds them (continuation lines after their line).
  std::vector<std::string> recent_lines;
  bool has_recent_section = false;

  const CrashModule* ModuleOf(uint64_t address) const;
  // The frames that show where the process was: the PC, then the stack
  // from the interrupted function outwards (the handler's own frames and
  // the signal trampoline left out).
  std::vector<const CrashFrame*> TopFrames() const;
};

// The crash time line's moment as a merge key (civil microseconds), or
// kNoTime when the text has none. Cheap: for every crash record read.
int64_t CrashTimeKey(std::string_view crash_text);

// The crash time line's moment in microseconds since the epoch, or kNoTime
// when the file has none (dumps written before the line existed).
int64_t CrashUnixMicros(std::string_view crash_text);

// Why a crash file's text is damaged (cut short, a time out of range),
// for the one note about the file; empty when it is sound.
std::string CrashDamage(std::string_view crash_text);

// Reads a crash file's text (its header line first). False when it holds
// no signal line.
bool ParseCrashReport(std::string_view text, CrashReport* report);

// One function at a frame's address. Code inlined there gives one of these
// for every level: the inlined function at the address's own line, then
// each function it was inlined into at the line of that call.
struct FrameFunction {
  std::string function;  // demangled
  std::string file;      // empty when the debug information has no line
  int line = 0;
  bool inlined = false;  // inlined into the function after it
};

struct ResolvedFrame {
  enum Status {
    kResolved,         // function (and source line where known)
    kNoSymbol,         // module found and matched, but nothing names the address
    kNoModule,         // the address is in no recorded module
    kBinaryMissing,    // no file with the module's build id
    kBuildIdMismatch,  // a file at the path (or in a debug dir), but another build
    kNoModuleSection,  // the dump carries no module section
  };
  Status status = kNoModuleSection;
  // Innermost first; resolved frames have at least one. A dump without a
  // module section gives the recorded symbol as its one function.
  std::vector<FrameFunction> functions;
  std::string module;    // the module's file name
  std::string build_id;  // the module's, as the crash recorded it
  uint64_t offset = 0;   // address minus the module's load bias
  std::string note;      // why it is not resolved, or a caveat

  // One text per function, innermost first: "func at file:line
  // (module+0xoff)", "[inlined]" after those inlined into the next; or the
  // module and offset with the reason it could not be resolved.
  std::vector<std::string> Describe() const;
};

const char* StatusName(ResolvedFrame::Status status);
bool StatusFromName(std::string_view name, ResolvedFrame::Status* status);

// Resolutions made elsewhere (when a bundle was made, on the machine that
// had the binaries), by address and by how the address is looked up.
using StoredFrames = std::map<std::pair<uint64_t, bool>, ResolvedFrame>;

// A crash dump with every frame resolved, for the outputs.
struct ResolvedCrash {
  CrashReport report;
  ResolvedFrame pc;                   // meaningful when report.pc.address != 0
  std::vector<ResolvedFrame> frames;  // one for each of report.frames
  const ResolvedFrame& Of(const CrashFrame& frame) const;
};

class CrashSymbolizer {
 public:
  // debug_dirs: where to look for binaries and separate debug files
  // besides the recorded paths (searched by build id, also in the
  // .build-id/xx/yyyy.debug layout).
  explicit CrashSymbolizer(std::vector<std::string> debug_dirs);
  ~CrashSymbolizer();
  CrashSymbolizer(const CrashSymbolizer&) = delete;
  CrashSymbolizer& operator=(const CrashSymbolizer&) = delete;

  ResolvedFrame Resolve(const CrashReport& report, const CrashFrame& frame);

  // Every frame of a dump. A frame this machine cannot resolve takes its
  // stored resolution, when there is one.
  ResolvedCrash ResolveAll(std::string_view crash_text, const StoredFrames* stored = nullptr);

  // The crash text with the symbol of every frame and of the PC line
  // replaced by its resolution; the text as it is when it holds no module
  // section.
  std::string SymbolizeText(std::string_view crash_text, const StoredFrames* stored = nullptr);

 private:
  struct Located;
  const Located& Locate(const CrashModule& module);
  const std::map<std::string, std::string>& DebugDirIndex();

  std::vector<std::string> debug_dirs_;
  std::string debuginfo_path_;
  char* debuginfo_path_ptr_;
  // The library's callbacks, shared by every module's session; declared
  // before the sessions so that it outlives them.
  struct Callbacks;
  std::unique_ptr<Callbacks> callbacks_;
  std::map<std::string, std::unique_ptr<Located>> located_;
  bool indexed_ = false;
  std::map<std::string, std::string> index_;  // build id -> file in a debug dir
};

// The text of a dump with its frames replaced by their resolutions (every
// function of an inlined frame on a line of its own).
std::string FormatResolvedText(std::string_view crash_text, const ResolvedCrash& crash);

// The GNU build id of an ELF file in lower-case hex; empty when it has none
// or is no ELF file.
std::string ReadBuildId(const std::string& path);

}  // namespace logview

#endif  // LOGVIEW_CRASH_SYMBOLIZE_H
