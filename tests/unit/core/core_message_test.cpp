// Log messages of the core: prefix, text building, sinks, send methods and
// the FATAL path. Logging is never initialised here unless a child process
// does it, so plain messages land on standard error where they can be read.
#include <errno.h>
#include <regex.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/utilities_internal.h"
#include "testing/clock.h"
#include "logcore/logging.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;

using testsupport::Matches;

// Must equal the library's warning byte for byte, newline included: WithoutWarning() searches for
// exactly this text, so a change of wording would leave the warning in the compared output.
const char kBeforeInitWarning[] = "WARNING: Logging before InitLogging() is written to STDERR\n";

// Everything a block of code writes to standard error.
template <typename Body>
std::string Stderr(Body body) {
  // Capture starts before the body and ends with Stop(), so the result holds nothing written to
  // descriptor 2 earlier or later.
  CapturedFd err(2);
  body();
  return err.Stop();
}

// Drops the one-time warning so the lines can be compared alone.
std::string WithoutWarning(std::string text) {
  const size_t at = text.find(kBeforeInitWarning);
  // Only the first occurrence is removed, so a warning given twice would still fail the
  // comparison. The minus one leaves out the terminating zero that sizeof counts.
  if (at != std::string::npos) text.erase(at, sizeof(kBeforeInitWarning) - 1);
  return text;
}

// A sink that writes its calls into a journal owned by the test. Sinks sharing one journal turn
// their calls into a single ordered list, which is how the order between them is checked. Only
// pointers to the journal and the name are kept, so both must outlive the sink.
class RecordingSink : public logcore::LogSink {
 public:
  explicit RecordingSink(std::vector<std::string>* journal, const char* name)
      : journal_(journal), name_(name) {}
  // The text is taken by length, not up to a terminator. Severity, file and line overwrite those
  // of the previous call, while the journal keeps every message.
  void send(logcore::LogSeverity severity, const char* full_filename, const char* base_filename,
            int line, const struct ::tm*, const char* message, size_t message_len) override {
    severity_ = severity;
    full_ = full_filename;
    base_ = base_filename;
    line_ = line;
    journal_->push_back(std::string(name_) + ":" + std::string(message, message_len));
  }
  // Waiting gets an entry of its own, so tests can see where it falls among the sends.
  void WaitTillSent() override { journal_->push_back(std::string(name_) + ":waited"); }

  // No severity a test expects is -1, so a sink that was never called cannot pass by chance.
  int severity_ = -1;
  std::string full_, base_;
  int line_ = 0;

 private:
  std::vector<std::string>* journal_;
  const char* name_;
};

TEST(LogMessage, PrefixCarriesDateTimeWordAndIds) {
  int status = RunInChild([] {
    // After the fork the remembered pid is still the parent's; this call refreshes it before a
    // prefix is compared with getpid().
    logcore::PidHasChanged();
    const std::string first = Stderr([] { LOG(WARNING) << "careful " << 42; });
    // The warning about missing initialisation comes once, before the line.
    ASSERT_EQ(0u, first.find(kBeforeInitWarning));
    const std::string later = Stderr([] {
      LOG(INFO) << "info";
      LOG(ERROR) << "error";
    });
    EXPECT_EQ(std::string::npos, later.find("WARNING: Logging before"));

    // The ids differ from run to run, so the pattern is built here; the brackets are escaped
    // because they go into a regular expression.
    std::ostringstream ids;
    ids << " \\[" << getpid() << ":" << logcore::GetTID() << "\\] ";
    // The machine's own time zone applies here, so only the shape is checked: six digits of
    // microseconds, then a signed offset from UTC.
    const std::string stamp =
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}[+-][0-9]{2}:[0-9]{2} ";
    // WARNING appears in the prefix as the shorter word WARN, while INFO and ERROR below appear in
    // full.
    EXPECT_TRUE(Matches(WithoutWarning(first), "^" + stamp + "WARN" + ids.str() + "careful 42\n$"))
        << first;
    EXPECT_TRUE(Matches(later, "^" + stamp + "INFO" + ids.str() + "info\n" + stamp + "ERROR" +
                                   ids.str() + "error\n$"))
        << later;
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// The clock is installed as a plain function, so the reading it returns has to live in a global,
// in microseconds since the epoch.
int64_t g_fake_usec = 0;
int64_t FakeClock() { return g_fake_usec; }

// The prefix shows the clock's own microseconds: split through a double,
// most readings of this decade lost one.
TEST(LogMessage, PrefixShowsTheMicrosecondsOfTheClockExactly) {
  int status = RunInChild([] {
    // A fixed zone makes the +00:00 in the expected stamps hold on every machine; it is set before
    // the first message is logged.
    setenv("TZ", "UTC", 1);
    tzset();
    logcore::internal::SetClockForTesting(&FakeClock);
    // A reading splits into seconds and a rest below 1000000: 1761440396000259 is second
    // 1761440396, or 00:59:56, and .000259. The next two readings are one microsecond apart across
    // the end of a second, so rounding the rest up would show in either.
    const struct {
      int64_t usec;
      const char* stamp;
    } cases[] = {
        {1761440396000259, "2025-10-26 00:59:56.000259+00:00 "},
        {1761440396999999, "2025-10-26 00:59:56.999999+00:00 "},
        {1761440397000000, "2025-10-26 00:59:57.000000+00:00 "},
        {4102444799000001, "2099-12-31 23:59:59.000001+00:00 "},
    };
    for (const auto& c : cases) {
      g_fake_usec = c.usec;
      const std::string line = WithoutWarning(Stderr([] { LOG(INFO) << "x"; }));
      EXPECT_EQ(0u, line.find(c.stamp)) << line;
    }
    logcore::internal::SetClockForTesting(nullptr);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, PrefixUsesTheLocalOrUtcDateOfItsTime) {
  int status = RunInChild([] {
    // Zone strings of this form count hours west of Greenwich as positive, which is why the minus
    // sign means ahead of UTC.
    setenv("TZ", "UTC-5", 1);  // five hours east of UTC
    tzset();
    std::string local = Stderr([] { LOG(INFO) << "x"; });
    FLAGS_log_utc_time = true;
    std::string utc = Stderr([] { LOG(INFO) << "x"; });
    local = WithoutWarning(local);
    // The date takes ten characters and a space follows, so the hour is the two digits at offset
    // 11. Only the first capture can hold the one-time warning, so the second is read as it is.
    const int local_hour = std::stoi(local.substr(11, 2));
    const int utc_hour = std::stoi(utc.substr(11, 2));
    // The remainder covers a local day that has already begun: 21 hours UTC is 2 hours local,
    // since 26 % 24 is 2.
    EXPECT_EQ((utc_hour + 5) % 24, local_hour) << local << utc;
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, NewlineIsAddedOnlyWhenMissing) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    const std::string out = WithoutWarning(Stderr([] {
      LOG(INFO) << "no newline";
      LOG(INFO) << "own newline\n";
      LOG(INFO);
      LOG(INFO) << "two\n\n";
    }));
    // The message without text gives the empty line in the middle, and the one ending in two
    // newlines keeps both without getting a third.
    EXPECT_EQ("no newline\nown newline\n\ntwo\n\n", out);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, WithoutPrefixSinksGetTheWholeText) {
  int status = RunInChild([] {
    std::vector<std::string> journal;
    RecordingSink sink(&journal, "s");
    logcore::AddLogSink(&sink);
    Stderr([] {
      // kNoLogPrefix goes where the line number would and turns the prefix off for this message
      // alone. Sinks normally get the text behind the prefix, so with no prefix nothing may be cut
      // from the front.
      logcore::LogMessage(__FILE__, logcore::LogMessage::kNoLogPrefix, logcore::INFO).stream()
          << "line minus one";
    });
    FLAGS_log_prefix = false;
    const std::string out = Stderr([] { LOG(INFO) << "flag off"; });
    EXPECT_EQ("flag off\n", out);
    // Each message leaves two entries, its text and then the wait, so the texts are at 0 and 2.
    ASSERT_EQ(4u, journal.size());
    EXPECT_EQ("s:line minus one", journal[0]);
    EXPECT_EQ("s:flag off", journal[2]);
    // The sink is a local object, so it has to be unregistered before it goes out of scope.
    logcore::RemoveLogSink(&sink);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, TextIsCutAt29998Characters) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    const std::string out = WithoutWarning(Stderr([] {
      // After 29997 letters there is room for one more, so b is kept and cdef is lost. The second
      // message shows that the cut does not reach beyond its own line.
      LOG(INFO) << std::string(29997, 'a') << "bcdef";
      LOG(INFO) << "next";
    }));
    EXPECT_EQ(std::string(29997, 'a') + "b\nnext\n", out);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, FillIsZeroForTheWholeMessage) {
  int status = RunInChild([] {
    std::string text;
    // No setfill is needed: 42 in width 5 becomes 00042 and 7 in width 3 becomes 007. A width
    // serves one output only, so the space between them is not padded.
    Stderr([&] { LOG_TO_STRING(INFO, &text) << std::setw(5) << 42 << " " << std::setw(3) << 7; });
    EXPECT_EQ("00042 007", text);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Streaming this logs a message of its own while the outer one is alive.
struct LogsWhenStreamed {};
std::ostream& operator<<(std::ostream& os, const LogsWhenStreamed&) {
  std::string inner;
  // The temporary message ends with this statement, so the string is already filled when the next
  // line reads it.
  LOG_TO_STRING(INFO, &inner) << "inner " << 2;
  return os << "[" << inner << "]";
}

TEST(LogMessage, NestedMessageUsesItsOwnRecord) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    std::string outer;
    const std::string out = WithoutWarning(Stderr([&] {
      LOG_TO_STRING(INFO, &outer) << "outer 1 " << LogsWhenStreamed() << " end";
    }));
    EXPECT_EQ("outer 1 [inner 2] end", outer);
    // The inner line comes first because it is sent while the outer statement is still being
    // evaluated; the outer one is sent only after its last piece of text.
    EXPECT_EQ("inner 2\nouter 1 [inner 2] end\n", out);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, CountsOnlySentMessages) {
  int status = RunInChild([] {
    Stderr([] {
      LOG(ERROR) << "one";
      LOG(ERROR) << "two";
      // An ERROR message lies below this threshold, so the third one is dropped and the count must
      // stay at two.
      FLAGS_minloglevel = 3;
      LOG(ERROR) << "dropped";
    });
    FLAGS_minloglevel = 0;
    EXPECT_EQ(2, logcore::LogMessage::num_messages(logcore::ERROR));
    EXPECT_EQ(0, logcore::LogMessage::num_messages(logcore::WARNING));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, SinksAreCalledNewestFirstAndAwaited) {
  int status = RunInChild([] {
    std::vector<std::string> journal;
    RecordingSink first(&journal, "a");
    RecordingSink second(&journal, "b");
    logcore::AddLogSink(&first);
    logcore::AddLogSink(&second);
    int line = 0;
    Stderr([&] {
      // The LOG statement must stay directly below this line, or the number the sink reports will
      // no longer match.
      line = __LINE__ + 1;
      LOG(WARNING) << "hello";
    });
    // Sink b was added last and is called first. All sends come before any wait, and the waits
    // follow the same order.
    const std::vector<std::string> expected = {"b:hello", "a:hello", "b:waited", "a:waited"};
    EXPECT_EQ(expected, journal);
    EXPECT_EQ(logcore::WARNING, first.severity_);
    // The base name is spelled out, so renaming this file means changing it here too.
    EXPECT_EQ("core_message_test.cpp", first.base_);
    EXPECT_EQ(__FILE__, first.full_);
    EXPECT_EQ(line, first.line_);
    logcore::RemoveLogSink(&first);
    logcore::RemoveLogSink(&second);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, SendMethodsOfTheTargetConstructors) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    std::vector<std::string> journal;
    RecordingSink sink(&journal, "own");
    std::vector<std::string> saved;
    std::string stored;
    const std::string out = WithoutWarning(Stderr([&] {
      // This form reaches the sink alone, while LOG_TO_SINK on the next line also writes to the
      // log, which here is standard error.
      LOG_TO_SINK_BUT_NOT_TO_LOGFILE(&sink, INFO) << "sink only";
      LOG_TO_SINK(&sink, INFO) << "sink and log";
      // Given a vector, the text is stored there and not logged; given a null one, as on the next
      // line, it is logged instead. LOG_TO_STRING does both at once.
      LOG_STRING(INFO, &saved) << "saved";
      LOG_STRING(INFO, static_cast<std::vector<std::string>*>(nullptr)) << "no vector";
      LOG_TO_STRING(INFO, &stored) << "stored";
    }));
    EXPECT_EQ("sink and log\nno vector\nstored\n", out);
    const std::vector<std::string> expected_journal = {"own:sink only", "own:waited",
                                                       "own:sink and log", "own:waited"};
    // The sink was never registered with AddLogSink(), yet it is awaited after each message sent
    // to it.
    EXPECT_EQ(expected_journal, journal);
    EXPECT_EQ(std::vector<std::string>{"saved"}, saved);
    EXPECT_EQ("stored", stored);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, CounterIsWrittenOnlyIntoMessageStreams) {
  int status = RunInChild([] {
    const std::string out = Stderr([] {
      // The number 17 belongs to this one message; COUNTER takes it from the stream it is written
      // into.
      logcore::LogMessage(__FILE__, __LINE__, logcore::INFO, 17, &logcore::LogMessage::SendToLog)
              .stream()
          << "count " << logcore::COUNTER;
    });
    EXPECT_NE(std::string::npos, out.find("] count 17\n")) << out;
  });
  EXPECT_TRUE(ExitedCleanly(status));
  // An ordinary stream has no log message behind it, so writing COUNTER fails a check and ends the
  // process. EXPECT_DEATH keeps that away from the other tests.
  std::ostringstream plain;
  EXPECT_DEATH(plain << logcore::COUNTER,
               "Check failed: log && log == log->self\\(\\) You must not use COUNTER with "
               "non-logcore ostream");
}

TEST(LogMessage, ErrnoMessageEndsWithTheErrorAndErrnoIsKept) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    const std::string out = WithoutWarning(Stderr([] {
      // PLOG appends the text and number of the errno it finds, so nothing may come between this
      // line and the message. The check after it runs once the line has been sent, and so covers
      // the sending as well.
      errno = ENOENT;
      PLOG(ERROR) << "open x";
      EXPECT_EQ(ENOENT, errno);
    }));
    EXPECT_EQ("open x: No such file or directory [2]\n", out);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, StrErrorAndPosixStrerrorR) {
  EXPECT_EQ("No such file or directory", logcore::StrError(ENOENT));
  // Numbers without a known text, negative ones included, still give a readable string.
  EXPECT_EQ("Error number 99999", logcore::StrError(99999));
  EXPECT_EQ("Error number -3", logcore::StrError(-3));

  char buf[100];
  // Clearing errno before each bad call proves that the EINVAL comes from that call and not from
  // the one before.
  errno = 0;
  EXPECT_EQ(-1, logcore::posix_strerror_r(ENOENT, nullptr, 10));
  EXPECT_EQ(EINVAL, errno);
  errno = 0;
  EXPECT_EQ(-1, logcore::posix_strerror_r(ENOENT, buf, 0));
  EXPECT_EQ(EINVAL, errno);

  // EBADF differs from the ENOENT being translated, so a mix-up of the two would show below.
  errno = EBADF;
  EXPECT_EQ(0, logcore::posix_strerror_r(ENOENT, buf, sizeof(buf)));
  EXPECT_STREQ("No such file or directory", buf);
  EXPECT_EQ(EBADF, errno);  // the caller's errno survives

  // A buffer too small for the text is an error, never a cut text.
  char small[6];
  // The text has 25 characters and the buffer has room for five and the terminator. The call must
  // fail and leave an empty string.
  EXPECT_EQ(-1, logcore::posix_strerror_r(ENOENT, small, sizeof(small)));
  EXPECT_STREQ("", small);
}

TEST(LogMessage, BacktraceAtTheNamedLineOnly) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    // The traced message stands three lines further down; inserting or removing a line between
    // them breaks the match.
    const int line = __LINE__ + 3;
    FLAGS_log_backtrace_at = "core_message_test.cpp:" + std::to_string(line);
    const std::string out = WithoutWarning(Stderr([] {
      LOG(INFO) << "traced";
      LOG(INFO) << "plain";
    }));
    // The trace is put in front of the message text, so with the prefix off the output begins with
    // it.
    EXPECT_EQ(0u, out.find(" (stacktrace:\n    @ ")) << out;
    EXPECT_NE(std::string::npos, out.find(") traced\nplain\n")) << out;
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, ColoursWarningsAndErrorsOnAColourTerminal) {
  int status = RunInChild([] {
    FLAGS_log_prefix = false;
    // Captured output is no terminal, so colour support is switched on by hand. The flag below is
    // not enough alone, as the last check shows.
    logcore::LogDestination::terminal_supports_color_ = true;
    FLAGS_colorlogtostderr = true;
    const std::string out = WithoutWarning(Stderr([] {
      LOG(INFO) << "i";
      LOG(WARNING) << "w";
      LOG(ERROR) << "e";
    }));
    // WARNING is yellow (33), ERROR is red (31) and INFO stays plain. The reset comes after the
    // newline of the line it closes.
    EXPECT_EQ("i\n\033[0;33mw\n\033[m\033[0;31me\n\033[m", out);
    logcore::LogDestination::terminal_supports_color_ = false;
    EXPECT_EQ("w\n", Stderr([] { LOG(WARNING) << "w"; }));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessage, SinkToStringFormat) {
  // The year counts from 1900 and the month from 0, so 125 and 2 mean March 2025.
  struct tm t = {};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 2;
  // The length 5 takes only hello from the text, and 417 microseconds are padded to six digits as
  // .000417.
  const std::string text = logcore::LogSink::ToString(logcore::WARNING, "main.cc", 42, &t,
                                                      "hello there", 5, 417);
  std::ostringstream tid;
  tid << std::setw(5) << logcore::GetTID();
  EXPECT_EQ("W20250307 09:05:02.000417 " + tid.str() + " main.cc:42] hello", text);
}

// --- the FATAL path -------------------------------------------------------

TEST(LogMessageFatal, WritesTheLineThenTheStackTraceBanner) {
  // Other output may stand between the line and the banner; the pattern fixes only their order.
  EXPECT_DEATH(LOG(FATAL) << "the end",
               "FATAL \\[[0-9]+:[0-9]+\\] the end\n(.|\n)*\\*\\*\\* Check failure stack trace: "
               "\\*\\*\\*\n");
}

const logcore::CrashReason* g_seen_reason = nullptr;
// Runs as the failure function in the dying child, so it reports through the exit status: 42 if
// everything matches, 43 if not.
void ExitWithCrashReason() {
  g_seen_reason = logcore::internal::GetCrashReason();
  // The null test has to come first, since the other terms read through the pointer. The recorded
  // message includes the newline that logging added.
  const bool ok = g_seen_reason != nullptr && g_seen_reason->line_number == 4242 &&
                  strcmp(g_seen_reason->message, "why it died\n") == 0 &&
                  strcmp(g_seen_reason->filename, "dir/crashing.cc") == 0 &&
                  g_seen_reason->depth > 0;
  _exit(ok ? 42 : 43);
}

TEST(LogMessageFatal, RecordsTheCrashReasonBeforeTheFailureFunction) {
  int status = RunInChild([] {
    logcore::InstallFailureFunction(&ExitWithCrashReason);
    Stderr([] { logcore::LogMessageFatal("dir/crashing.cc", 4242).stream() << "why it died"; });
  });
  // The exit code means something only after a normal exit, so a child killed by a signal must
  // stop the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(42, WEXITSTATUS(status));
}

// A failure function that returns, so one process can live through several FATAL messages.
int g_failures = 0;
void CountFailure() { ++g_failures; }

TEST(LogMessageFatal, LaterFatalMessagesDoNotInheritEarlierText) {
  testsupport::TempDir tmp;
  int status = RunInChild([&] {
    // Reprinting writes to default-named files: keep them in here.
    FLAGS_log_dir = tmp.path();
    FLAGS_log_prefix = false;
    logcore::InstallFailureFunction(&CountFailure);
    const std::string out = WithoutWarning(Stderr([] {
      // The plain message class is used because it comes back once the failure function has
      // returned, unlike LogMessageFatal.
      logcore::LogMessage(__FILE__, __LINE__, logcore::FATAL).stream() << "first fatal";
      logcore::LogMessage(__FILE__, __LINE__, logcore::FATAL).stream() << "second";
      logcore::LogMessage(__FILE__, __LINE__, logcore::FATAL).stream() << "third";
    }));
    EXPECT_EQ(3, g_failures);
    const std::string banner = "*** Check failure stack trace: ***\n";
    // The second text is shorter than the first, so leftovers of an earlier message would show up
    // behind it.
    EXPECT_EQ("first fatal\n" + banner + "second\n" + banner + "third\n" + banner, out);

    // The first FATAL line is the one kept for reprinting.
    EXPECT_EQ("first fatal\n", Stderr([] { logcore::ReprintFatalMessage(); }));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogMessageFatal, ExitOnFatalOffLetsAPlainFatalMessageReturn) {
  int status = RunInChild([] {
    logcore::base::internal::SetExitOnDFatal(false);
    EXPECT_FALSE(logcore::base::internal::GetExitOnDFatal());
    // With a null string the text still goes to the log. The two checks below are reached only
    // because this message returns.
    const std::string out = Stderr([] { LOG_TO_STRING(FATAL, static_cast<std::string*>(nullptr)) << "survived"; });
    EXPECT_NE(std::string::npos, out.find("FATAL"));
    EXPECT_EQ(std::string::npos, out.find("Check failure stack trace"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
  // LogMessageFatal ends the process even then.
  EXPECT_DEATH(
      {
        logcore::base::internal::SetExitOnDFatal(false);
        LOG(FATAL) << "still fatal";
      },
      "still fatal");
}

}  // namespace
