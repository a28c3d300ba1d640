/*
 * Turns a command line into one run of the log viewer and its exit status. Arguments are split
 * into option names and values that fill an Options struct; the day and time texts are then
 * resolved into filter bounds, and options that clash are refused. RunLogview keeps that order and
 * stops at the first complaint. It then finds the sources and passes them to an export, a summary
 * or a merged print that following may continue. These ways of running share one reporter,
 * symbolizer and bundle index, and the reporter's state decides the exit status.
 */
#include "logview.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/stat.h>

#include "discovery.h"
#include "export.h"
#include "filter.h"
#include "follow.h"
#include "merge.h"
#include "printer.h"
#include "report.h"
#include "summary.h"

namespace logview {
namespace {

// Written out by hand, so a change to the names, letters, limits or accepted values in LongName,
// KnownOption and Apply has to be repeated here.
constexpr const char kUsage[] =
    "usage: logview [OPTION]... [PATH]...\n"
    "Shows the logs under each PATH (a log directory, a log file or a zip archive of a\n"
    "past day) merged in time order, each line named by the file it comes from.\n"
    "Without PATH: $HOME/.varezedid.\n"
    "\n"
    "  -l, --level=SEV     lines of severity SEV or above: INFO, WARN, ERROR, FATAL\n"
    "                      (any case, or I, W, E, F, or 0 to 3)\n"
    "  -p, --pid=N[,N...]  lines of these processes (may be repeated)\n"
    "  -t, --tid=N[,N...]  lines of these threads (may be repeated)\n"
    "  -T, --tag=TAG       lines with this tag (may be repeated)\n"
    "      --day=DAY       lines of one day: YYYY-MM-DD, YYYYMMDD, today, yesterday;\n"
    "                      a time alone in --from or --to falls on this day\n"
    "      --from=TIME     lines at or after TIME: DAY, DAY HH:MM[:SS[.uuuuuu]] or HH:MM...\n"
    "      --to=TIME       lines before TIME (same forms)\n"
    "  -g, --grep=TEXT     records whose text contains TEXT\n"
    "  -e, --regex=RE      records with a line matching the extended regular expression RE\n"
    "  -s, --summary       count lines per day, severity, process and tag, and list the\n"
    "                      crash files with their signal line and top frames\n"
    "      --debug-dir=DIR where to find the binaries or separate debug files of a crash\n"
    "                      copied from another machine, matched by build id (may be\n"
    "                      repeated); crash frames are shown resolved to function and\n"
    "                      source line\n"
    "  -f, --follow        then keep printing new lines, across rotations and new days;\n"
    "                      a PATH that does not exist yet is waited for\n"
    "      --interval=MS   how often --follow looks for new lines (default 250)\n"
    "      --timeout=SEC   stop following after SEC seconds (default: never)\n"
    "      --format=FMT    text (default), or json: one JSON object per record\n"
    "      --raw           print the lines' bytes as the file holds them: control\n"
    "                      characters unescaped, no marks of logview's own\n"
    "      --color[=WHEN]  colour by severity: auto (on a terminal), always (the\n"
    "                      default of a bare --color), never\n"
    "  -n, --no-source     leave out the source name in front of each line\n"
    "      --export=FILE.zip  write the whole files (archive entries and crash files\n"
    "                      included) of the days that --day, --from and --to select,\n"
    "                      with a manifest, into one zip archive that logview reads\n"
    "  -h, --help          show this help\n"
    "\n"
    "In text output, control characters other than tab are shown as \\xNN, and lines\n"
    "that continue a record (or start none) are marked with '| '.\n"
    "\n"
    "Exit status: 0 when everything could be read (or written); 1 when a file or\n"
    "archive could not be read, no log file was found under the PATHs, or the\n"
    "export could not be written (reported on standard error, the rest is shown);\n"
    "2 for a wrong command line.\n"
    "Example: logview --pid 812 --level WARN --day yesterday --from 10:00 --to 11:00 DIR\n";

// Filled in two passes: ParseArgs stores what was typed, ResolveTimes then derives filter.from and
// filter.to.
struct Options {
  Filter filter;
  // Kept as typed until all arguments are read, because a bare time in --from or --to depends on
  // --day, which may come later on the command line. An export also quotes these texts in its
  // manifest.
  std::string day, from, to;
  bool summary = false;
  bool follow = false;
  bool show_source = true;
  bool raw = false;
  std::string color = "auto";
  std::string format = "text";
  std::string export_path;
  FollowOptions follow_options;
  std::vector<std::string> paths;
  std::vector<std::string> debug_dirs;
  bool help = false;
  // CheckCombinations needs this because a value equal to its default, such as --format=text,
  // cannot be told from an option that was left out.
  std::set<std::string> given;  // long names of the options on the command line
};

constexpr const char kSeverities[] = "INFO, WARN, ERROR, FATAL (any case, or I, W, E, F, 0 to 3)";

// Reads a whole decimal number from 0 up to the largest long long; *value is written only on
// success.
bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  // strtoll reports overflow through errno alone and never clears it, so a stale error would make
  // a good number look bad.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // An end pointer short of the terminator means trailing text, so "12x" is refused rather than
  // read as 12.
  if (errno != 0 || *end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

// Adds to the set instead of replacing it, which is what lets --pid and --tid be repeated. An
// empty piece fails in ParseInt, so "812," and "1,,2" are refused; ids before the bad piece are
// already in the set by then.
bool ParseIdList(const std::string& text, std::set<int64_t>* ids) {
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    int64_t id;
    // For "812,813" the first comma is at 3, giving substr(0, 3) = "812"; start becomes 4, and
    // with no further comma npos as the count takes the rest, "813".
    if (!ParseInt(text.substr(start, comma == std::string::npos ? comma : comma - start), &id))
      return false;
    ids->insert(id);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Applies one option; false with *error set when it is wrong.
bool Apply(Options* o, const std::string& name, const std::string& value, std::string* error) {
  // *error must be empty on entry, since its being empty at the end is the verdict. Some branches
  // store the value even when they complain, which does no harm because the run then ends.
  // Repeated pid, tid, tag and debug-dir options add up; for level, day, from, to and grep the
  // last one wins.
  if (name == "level") {
    o->filter.min_severity = ParseSeverityName(value);
    if (o->filter.min_severity < 0)
      *error = "--level: unknown severity '" + value + "'; valid: " + kSeverities;
  } else if (name == "pid") {
    if (!ParseIdList(value, &o->filter.pids))
      *error = "--pid: bad process id '" + value + "'; a number, or numbers separated by commas";
  } else if (name == "tid") {
    if (!ParseIdList(value, &o->filter.tids))
      *error = "--tid: bad thread id '" + value + "'; a number, or numbers separated by commas";
  } else if (name == "tag") {
    o->filter.tags.insert(value);
  } else if (name == "day") {
    o->day = value;
  } else if (name == "from") {
    o->from = value;
  } else if (name == "to") {
    o->to = value;
  } else if (name == "grep") {
    o->filter.text = value;
  } else if (name == "regex") {
    std::string why;
    if (!o->filter.SetRegex(value, &why))
      *error = "--regex: bad regular expression '" + value + "': " + why;
  } else if (name == "debug-dir") {
    if (value.empty()) *error = "--debug-dir needs a directory";
    else o->debug_dirs.push_back(value);
  } else if (name == "interval") {
    int64_t ms;
    if (!ParseInt(value, &ms) || ms < 1 || ms > 60000)
      *error = "--interval: bad interval '" + value + "'; milliseconds from 1 to 60000";
    else o->follow_options.interval_ms = static_cast<int>(ms);
  } else if (name == "timeout") {
    char* end = nullptr;
    // The test is written as !(s > 0) so that NaN, for which every comparison is false, is refused
    // too; infinity fails the upper bound.
    double s = std::strtod(value.c_str(), &end);
    // A bound past which a deadline could not be counted; it is decades.
    if (value.empty() || *end != '\0' || !(s > 0) || s > 1e9)
      *error = "--timeout: bad timeout '" + value + "'; seconds, more than 0 and at most 1e9";
    else o->follow_options.timeout_seconds = s;
  } else if (name == "color" || name == "colour") {
    if (value != "auto" && value != "always" && value != "never")
      *error = "--color: unknown value '" + value + "'; valid: auto, always, never";
    o->color = value;
  } else if (name == "format") {
    if (value != "text" && value != "json")
      *error = "--format: unknown format '" + value + "'; valid: text, json";
    o->format = value;
  } else if (name == "export") {
    // logview knows an archive by its name, and should read the export back.
    if (value.size() < 5 || value.compare(value.size() - 4, 4, ".zip") != 0)
      *error = "--export: the file name '" + value + "' must end in .zip";
    o->export_path = value;
  } else {
    *error = "unknown option '--" + name + "'";
  }
  // Both spellings are recorded as "color", the only one CheckCombinations asks for.
  if (error->empty()) o->given.insert(name == "colour" ? "color" : name);
  return error->empty();
}

// Has to be asked before TakesValue, which answers true for any name it does not list. A new
// option needs an entry here and a branch in Apply or, for a flag, in ApplyFlag and TakesValue.
bool KnownOption(const std::string& name) {
  static const char* const kNames[] = {
      "level",  "pid",      "tid",     "tag",   "day",    "from",   "to",  "grep",      "regex",
      "summary", "follow",  "interval", "timeout", "color", "colour", "format", "raw", "no-source",
      "export", "debug-dir", "help"};
  for (const char* known : kNames)
    if (name == known) return true;
  return false;
}

bool TakesValue(const std::string& name) {
  return name != "summary" && name != "follow" && name != "no-source" && name != "help" &&
         name != "raw";
}

// Options whose value may be left out; the separate form takes the next
// argument only when it is one of the values, so a PATH may follow.
bool ValueOptional(const std::string& name) { return name == "color" || name == "colour"; }

// The counterpart of Apply for options without a value; false means that no flag has this name.
bool ApplyFlag(Options* o, const std::string& name) {
  if (name == "summary") o->summary = true;
  else if (name == "follow") o->follow = true;
  else if (name == "no-source") o->show_source = false;
  else if (name == "help") o->help = true;
  else if (name == "raw") o->raw = true;
  else return false;
  o->given.insert(name);
  return true;
}

// The clock time of a key as HH:MM:SS, with fractions of a second dropped. DayOfKey gives the
// matching date in messages.
std::string TimeOfKey(int64_t key) {
  // % keeps the sign of the key, so times before 1970 need a day added: -1000000 becomes
  // 86399000000, second 86399 of the day, shown as 23:59:59.
  int64_t in_day = ((key % kMicrosPerDay) + kMicrosPerDay) % kMicrosPerDay / 1000000;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return buf;
}

// How the manifest of an export tells what was asked for.
std::string ExportSelection(const std::string& day, const std::string& from,
                            const std::string& to) {
  // Quotes the texts as typed, not the resolved bounds, for example "--day=yesterday
  // --from=10:00".
  std::string s;
  if (!day.empty()) s += "--day=" + day;
  if (!from.empty()) s += (s.empty() ? "" : " ") + std::string("--from=") + from;
  if (!to.empty()) s += (s.empty() ? "" : " ") + std::string("--to=") + to;
  return s.empty() ? "every day" : s;
}

// Maps a short option to its long name so that both forms share the rest of the parsing; empty for
// an unknown letter. Case matters: t is a thread id, T a tag.
std::string LongName(char c) {
  switch (c) {
    case 'l': return "level";
    case 'p': return "pid";
    case 't': return "tid";
    case 'T': return "tag";
    case 'g': return "grep";
    case 'e': return "regex";
    case 's': return "summary";
    case 'f': return "follow";
    case 'n': return "no-source";
    case 'h': return "help";
    default: return "";
  }
}

// Options and paths may be mixed in any order. Parsing stops at the first wrong argument, leaving
// *o partly filled, so the caller must not use it after false.
bool ParseArgs(const std::vector<std::string>& args, Options* o, std::string* error) {
  bool only_paths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are too short to be options and count as paths.
    if (only_paths || arg.size() < 2 || arg[0] != '-') {
      o->paths.push_back(arg);
      continue;
    }
    // Everything after "--" is a path, which allows names that begin with a dash.
    if (arg == "--") {
      only_paths = true;
      continue;
    }
    std::string name, value;
    bool has_value = false;
    if (arg[1] == '-') {
      size_t eq = arg.find('=');
      // For "--pid=812" eq is 5, so three characters from position 2 give "pid". Without "=", npos
      // as the count takes the rest.
      name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        has_value = true;
      }
    } else {
      name = LongName(arg[1]);
      if (name.empty()) {
        *error = "unknown option '" + arg + "'";
        return false;
      }
      // The rest of a short option is its value, as in "-p812". Flags therefore cannot be joined:
      // "-sf" is refused.
      if (arg.size() > 2) {
        if (!TakesValue(name)) {
          *error = "option '-" + std::string(1, arg[1]) + "' takes no value";
          return false;
        }
        value = arg.substr(2);
        has_value = true;
      }
    }
    if (!KnownOption(name)) {
      *error = "unknown option '--" + name + "'";
      return false;
    }
    if (!TakesValue(name)) {
      if (has_value || !ApplyFlag(o, name)) {
        *error =
            has_value ? "option '--" + name + "' takes no value" : "unknown option '" + arg + "'";
        return false;
      }
      continue;
    }
    if (!has_value && ValueOptional(name)) {
      const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
      if (next != nullptr && (*next == "auto" || *next == "always" || *next == "never"))
        value = args[++i];
      else
        value = "always";
      // Marks the value as settled, or the next step would take the following argument, perhaps a
      // PATH, as the value.
      has_value = true;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = "option '" + arg + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, so "--grep --raw" searches for the text
      // "--raw".
      value = args[++i];
    }
    if (!Apply(o, name, value, error)) return false;
  }
  return true;
}

bool ResolveTimes(Options* o, std::string* error) {
  // Read once, so that "today" and "yesterday" mean the same day in all three options even if
  // midnight passes meanwhile.
  int64_t today = LocalToday(std::time(nullptr));
  int64_t day = today;
  if (!o->day.empty()) {
    day = ParseDay(o->day, today);
    if (day == INT64_MIN) {
      *error = "--day: bad day '" + o->day + "'; YYYY-MM-DD, YYYYMMDD, today or yesterday";
      return false;
    }
    // The range is half open: the upper bound is the first microsecond of the next day and is
    // itself outside.
    o->filter.from = day * kMicrosPerDay;
    o->filter.to = (day + 1) * kMicrosPerDay;
  }
  // Runs after the --day bounds are set, because each text given replaces just its own bound:
  // "--day yesterday --from 10:00" keeps the end of yesterday as the upper bound.
  for (auto [text, bound] : {std::pair<const std::string*, int64_t*>{&o->from, &o->filter.from},
                             {&o->to, &o->filter.to}}) {
    if (text->empty()) continue;
    *bound = ParseTimePoint(*text, day, today);
    if (*bound == kNoTime) {
      *error = std::string(bound == &o->filter.from ? "--from" : "--to") + ": bad time '" + *text +
               "'; DAY, DAY HH:MM[:SS[.uuuuuu]] or HH:MM[:SS[.uuuuuu]], with DAY YYYY-MM-DD, "
               "YYYYMMDD, today or yesterday";
      return false;
    }
  }
  // Equal bounds are refused too, since --to is exclusive and nothing could match. With one side
  // unset there is nothing to compare.
  if (o->filter.from != kNoTime && o->filter.to != kNoTime && o->filter.from >= o->filter.to) {
    *error = "the range is empty: --from " + DayOfKey(o->filter.from) + " " +
             TimeOfKey(o->filter.from) + " is not before --to " + DayOfKey(o->filter.to) + " " +
             TimeOfKey(o->filter.to);
    return false;
  }
  return true;
}

// Options that make no sense together, or without the one they serve.
bool CheckCombinations(const Options& o, std::string* error) {
  // The tests form one chain, so only the first clash is named, and their order matters: JSON with
  // --summary is caught in the JSON branch, leaving the last branch to an explicit --format=text
  // or --raw.
  auto has = [&](const char* name) { return o.given.count(name) > 0; };
  if (o.summary && o.follow) {
    *error = "--summary and --follow do not go together";
  } else if (!o.follow && (has("timeout") || has("interval"))) {
    *error =
        std::string(has("timeout") ? "--timeout" : "--interval") + " applies only with --follow";
  } else if (!o.export_path.empty()) {
    for (const char* other : {"follow", "summary", "format", "raw", "color", "no-source", "level",
                              "pid", "tid", "tag", "grep", "regex"})
      if (has(other)) {
        *error = std::string("--export writes whole files of whole days; --") + other +
                 " does not go with it (select with --day, --from and --to)";
        break;
      }
  } else if (o.format == "json") {
    for (const char* other : {"summary", "raw", "color", "no-source"})
      if (has(other)) {
        *error = std::string("--format=json does not go with --") + other;
        break;
      }
  } else if (o.summary && (has("raw") || has("format"))) {
    *error = std::string("--summary does not go with --") + (has("raw") ? "raw" : "format");
  }
  return error->empty();
}

}  // namespace

// Complaints about the command line go to err with kExitUsage before any source is looked for.
// Later troubles are collected by the reporter, so the rest is still shown.
int RunLogview(const std::vector<std::string>& args, Output* out, Output* err,
               bool out_is_terminal) {
  Options o;
  std::string error;
  if (!ParseArgs(args, &o, &error) || !ResolveTimes(&o, &error) || !CheckCombinations(o, &error)) {
    // The complaint quotes the command line, which may hold anything.
    std::string escaped;
    AppendEscaped(error, &escaped);
    err->Write("logview: " + escaped + "\nTry 'logview --help'.\n");
    err->Flush();
    return kExitUsage;
  }
  // Comes after the checks, so --help beside a wrong option still ends as a usage error.
  if (o.help) {
    out->Write(kUsage);
    out->Flush();
    return kExitOk;
  }
  if (o.paths.empty()) {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated like a missing one; it would otherwise yield "/.varezedid" in the
    // root directory.
    if (home == nullptr || *home == '\0') {
      err->Write("logview: no PATH given and HOME is not set\n");
      err->Flush();
      return kExitUsage;
    }
    o.paths.push_back(std::string(home) + "/.varezedid");
  }
  bool color = o.color == "always";
  // Automatic colour needs a terminal and a TERM that is set, not empty and not "dumb";
  // --color=always skips these tests.
  if (o.color == "auto" && out_is_terminal) {
    const char* term = std::getenv("TERM");
    color = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  }

  Reporter report(err);
  std::string full_paths;
  for (const std::string& p : o.paths)
    full_paths += (full_paths.empty() ? "" : ", ") + AbsolutePath(p);
  if (o.follow) {
    for (const std::string& p : o.paths) {
      struct stat st;
      // Only a path that does not exist is announced as awaited; stat failing for another reason
      // gives no such note.
      if (stat(p.c_str(), &st) != 0 && errno == ENOENT)
        report.Note("waiting for " + AbsolutePath(p) + " to appear");
    }
  }
  std::vector<SourceRef> sources = DiscoverSources(o.paths, &report, o.follow);
  CrashSymbolizer symbolizer(o.debug_dirs);
  BundleIndex bundles(&report);
  size_t logs = 0;
  if (!o.export_path.empty()) {
    ExportOptions options;
    options.path = o.export_path;
    options.from = o.filter.from;
    options.to = o.filter.to;
    // The manifest text goes along with the resolved bounds because words like "yesterday" do not
    // tell the day by themselves.
    options.selection = ExportSelection(o.day, o.from, o.to);
    options.symbolizer = &symbolizer;
    options.bundles = &bundles;
    logs = ExportLogs(sources, options, out, &report);
  } else if (o.summary) {
    logs = Summarize(sources, o.filter, out, &report, &symbolizer, &bundles);
  } else {
    PrintOptions print;
    print.format = o.format == "json" ? OutputFormat::kJson : OutputFormat::kText;
    print.color = color;
    print.show_source = o.show_source;
    print.raw = o.raw;
    Printer printer(out, print);
    FollowStarts starts;
    // The merge is given starts to fill only when following, and has to finish before Follow
    // receives it.
    logs = MergeSources(sources, o.filter, &printer, &report, o.follow ? &starts : nullptr,
                        &symbolizer, &bundles).logs;
    if (o.follow && !printer.failed())
      Follow(o.paths, o.filter, &printer, starts, o.follow_options);
  }
  // Finding no logs is an error only when not following, where files may still appear, and when
  // nothing has been reported yet, so one cause is not reported twice.
  if (logs == 0 && !o.follow && !report.failed())
    report.Error(full_paths, o.export_path.empty() ? "no log files found"
                                                   : "no log files of the selected days found");
  out->Flush();
  return report.failed() ? kExitUnreadable : kExitOk;
}

}  // namespace logview
