#include "logview.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "discovery.h"
#include "filter.h"
#include "follow.h"
#include "merge.h"
#include "printer.h"
#include "report.h"
#include "summary.h"

namespace logview {
namespace {

constexpr const char kUsage[] =
    "usage: logview [OPTION]... [PATH]...\n"
    "Shows the logs under each PATH (a log directory, a log file or a zip archive of a\n"
    "past day) merged in time order, each line named by the file it comes from.\n"
    "Without PATH: $HOME/.varezedid.\n"
    "\n"
    "  -l, --level=SEV     lines of severity SEV or above: INFO, WARN, ERROR, FATAL\n"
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
    "  -f, --follow        then keep printing new lines, across rotations and new days\n"
    "      --interval=MS   how often --follow looks for new lines (default 250)\n"
    "      --timeout=SEC   stop following after SEC seconds (default: never)\n"
    "      --color=WHEN    colour by severity: auto (on a terminal), always, never\n"
    "  -n, --no-source     leave out the source name in front of each line\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 when everything could be read, 1 when a file or archive could not\n"
    "be read (reported on standard error, the rest is shown), 2 for a wrong command line.\n"
    "Example: logview --pid 812 --level WARN --day yesterday --from 10:00 --to 11:00 DIR\n";

struct Options {
  Filter filter;
  std::string day, from, to;
  bool summary = false;
  bool follow = false;
  bool show_source = true;
  std::string color = "auto";
  FollowOptions follow_options;
  std::vector<std::string> paths;
  std::vector<std::string> debug_dirs;
  bool help = false;
};

bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

bool ParseIdList(const std::string& text, std::set<int64_t>* ids) {
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    int64_t id;
    if (!ParseInt(text.substr(start, comma == std::string::npos ? comma : comma - start), &id))
      return false;
    ids->insert(id);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Applies one option; false with *error set when it is wrong.
bool Apply(Options* o, const std::string& name, const std::string& value, std::string* error) {
  if (name == "level") {
    o->filter.min_severity = ParseSeverityName(value);
    if (o->filter.min_severity < 0) *error = "unknown severity '" + value + "'";
  } else if (name == "pid") {
    if (!ParseIdList(value, &o->filter.pids)) *error = "bad process id '" + value + "'";
  } else if (name == "tid") {
    if (!ParseIdList(value, &o->filter.tids)) *error = "bad thread id '" + value + "'";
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
    if (!o->filter.SetRegex(value, &why)) *error = "bad regular expression '" + value + "': " + why;
  } else if (name == "debug-dir") {
    if (value.empty()) *error = "--debug-dir needs a directory";
    else o->debug_dirs.push_back(value);
  } else if (name == "interval") {
    int64_t ms;
    if (!ParseInt(value, &ms) || ms < 1 || ms > 60000) *error = "bad interval '" + value + "'";
    else o->follow_options.interval_ms = static_cast<int>(ms);
  } else if (name == "timeout") {
    char* end = nullptr;
    double s = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(s > 0)) *error = "bad timeout '" + value + "'";
    else o->follow_options.timeout_seconds = s;
  } else if (name == "color" || name == "colour") {
    if (value != "auto" && value != "always" && value != "never")
      *error = "--color takes auto, always or never";
    o->color = value;
  } else {
    *error = "unknown option '--" + name + "'";
  }
  return error->empty();
}

bool TakesValue(const std::string& name) {
  return name != "summary" && name != "follow" && name != "no-source" && name != "help";
}

bool ApplyFlag(Options* o, const std::string& name) {
  if (name == "summary") o->summary = true;
  else if (name == "follow") o->follow = true;
  else if (name == "no-source") o->show_source = false;
  else if (name == "help") o->help = true;
  else return false;
  return true;
}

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

bool ParseArgs(const std::vector<std::string>& args, Options* o, std::string* error) {
  bool only_paths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_paths || arg.size() < 2 || arg[0] != '-') {
      o->paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_paths = true;
      continue;
    }
    std::string name, value;
    bool has_value = false;
    if (arg[1] == '-') {
      size_t eq = arg.find('=');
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
      if (arg.size() > 2) {
        if (!TakesValue(name)) {
          *error = "option '-" + std::string(1, arg[1]) + "' takes no value";
          return false;
        }
        value = arg.substr(2);
        has_value = true;
      }
    }
    if (!TakesValue(name)) {
      if (has_value || !ApplyFlag(o, name)) {
        *error = has_value ? "option '--" + name + "' takes no value" : "unknown option '" + arg + "'";
        return false;
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        *error = "option '" + arg + "' needs a value";
        return false;
      }
      value = args[++i];
    }
    if (!Apply(o, name, value, error)) return false;
  }
  return true;
}

bool ResolveTimes(Options* o, std::string* error) {
  int64_t today = LocalToday(std::time(nullptr));
  int64_t day = today;
  if (!o->day.empty()) {
    day = ParseDay(o->day, today);
    if (day == INT64_MIN) {
      *error = "bad day '" + o->day + "'";
      return false;
    }
    o->filter.from = day * kMicrosPerDay;
    o->filter.to = (day + 1) * kMicrosPerDay;
  }
  for (auto [text, bound] : {std::pair<const std::string*, int64_t*>{&o->from, &o->filter.from},
                             {&o->to, &o->filter.to}}) {
    if (text->empty()) continue;
    *bound = ParseTimePoint(*text, day, today);
    if (*bound == kNoTime) {
      *error = "bad time '" + *text + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

int RunLogview(const std::vector<std::string>& args, Output* out, Output* err,
               bool out_is_terminal) {
  Options o;
  std::string error;
  if (!ParseArgs(args, &o, &error) || !ResolveTimes(&o, &error) ||
      (o.summary && o.follow && (error = "--summary and --follow do not go together", true))) {
    err->Write("logview: " + error + "\nTry 'logview --help'.\n");
    err->Flush();
    return kExitUsage;
  }
  if (o.help) {
    out->Write(kUsage);
    out->Flush();
    return kExitOk;
  }
  if (o.paths.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
      err->Write("logview: no PATH given and HOME is not set\n");
      err->Flush();
      return kExitUsage;
    }
    o.paths.push_back(std::string(home) + "/.varezedid");
  }
  bool color = o.color == "always";
  if (o.color == "auto" && out_is_terminal) {
    const char* term = std::getenv("TERM");
    color = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
  }

  Reporter report(err);
  std::vector<SourceRef> sources = DiscoverSources(o.paths, &report);
  CrashSymbolizer symbolizer(o.debug_dirs);
  if (o.summary) {
    Summarize(sources, o.filter, out, &report, &symbolizer);
  } else {
    Printer printer(out, color, o.show_source);
    FollowStarts starts;
    MergeSources(sources, o.filter, &printer, &report, o.follow ? &starts : nullptr, &symbolizer);
    if (o.follow && !printer.failed()) Follow(o.paths, o.filter, &printer, starts, o.follow_options);
  }
  out->Flush();
  return report.failed() ? kExitUnreadable : kExitOk;
}

}  // namespace logview
