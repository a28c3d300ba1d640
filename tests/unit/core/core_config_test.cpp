// Configuration operations of the core and the utilities beside them:
// destinations per severity and log type, flushing, extensions, shut-down,
// truncation, the mail sender and the check helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/message/send_email.h"
#include "logcore/logging.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

// Log files below dir whose relative path contains marker.
std::vector<std::string> FilesWith(const std::string& dir, const std::string& marker) {
  std::vector<std::string> found;
  for (const std::string& file : ListFilesRecursive(dir)) {
    // The match is a plain substring search, so a marker that starts with a slash ties the name to
    // the start of a path component.
    if (file.find(marker) != std::string::npos) found.push_back(dir + "/" + file);
  }
  return found;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// With no match the result is an empty string, which would let a later "does not contain" check
// pass, but the count check has already recorded a failure by then.
std::string OnlyFileWith(const std::string& dir, const std::string& marker) {
  std::vector<std::string> files = FilesWith(dir, marker);
  EXPECT_EQ(1u, files.size()) << marker << " under " << dir;
  return files.empty() ? std::string() : ReadFile(files[0]);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Starts the core in a child with a directory for default-named files, so
// nothing reaches the system's temporary directory.
void StartCore(const std::string& default_dir) {
  // The flag has to be set before the first default-named file is opened, because the list of
  // logging directories is cached once it has been computed.
  FLAGS_log_dir = default_dir;
  logcore::InitLogging("config_test");
}

// Three lines of rising severity are logged. The INFO file must end up with all three and the
// WARNING file with the upper two.
TEST(LogDestinations, LineReachesItsSeverityAndEveryLowerOne) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    const std::string base = tmp.path() + "/";
    logcore::SetLogDestination(logcore::INFO, base.c_str(), "info-");
    logcore::SetLogDestination(logcore::WARNING, base.c_str(), "warn-");
    // Without this call the error line would also open a default-named file in log_dir, which is
    // the same temporary directory here, and the count of two files below would fail.
    logcore::SetLogDestination(logcore::ERROR, "", "");
    LOG(INFO) << "plain info";
    LOG(WARNING) << "a warning";
    LOG(ERROR) << "an error";
    // The checks read the files back from disk, so lines still held in a buffer have to be written
    // out first.
    logcore::FlushLogFiles(logcore::INFO);

    const std::string info = OnlyFileWith(tmp.path(), "/info-common-");
    const std::string warn = OnlyFileWith(tmp.path(), "/warn-common-");
    // The "] " before the text and the newline after it pin down both ends of the message, so
    // extra text on either side would fail the check.
    EXPECT_TRUE(Contains(info, "INFO") && Contains(info, "] plain info\n"));
    EXPECT_TRUE(Contains(info, " WARN [") && Contains(info, "] a warning\n"));
    EXPECT_TRUE(Contains(info, "] an error\n"));
    EXPECT_FALSE(Contains(warn, "plain info"));
    EXPECT_TRUE(Contains(warn, "] a warning\n"));
    EXPECT_TRUE(Contains(warn, "] an error\n"));
    // The empty base name gives no ERROR file; nothing else was created.
    EXPECT_EQ(2u, ListFilesRecursive(tmp.path()).size());
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// An unconfigured trace destination writes to a file with the default ".log.INFO." name. Only
// SetLogDestination for that type switches it to a "trace-" name.
TEST(LogDestinations, TraceColumnKeepsCommonNamingUntilConfigured) {
  TempDir tmp;
  int status = RunInChild([&] {
    // Separate directories for default and configured files let each lookup find its one file
    // without seeing the other.
    const std::string defaults = tmp.path() + "/defaults";
    const std::string root = tmp.path() + "/root";
    mkdir(defaults.c_str(), 0700);
    mkdir(root.c_str(), 0700);
    StartCore(defaults);
    LOG_TO_TYPE(INFO, logcore::trace) << "before configuration";
    logcore::FlushLogFiles(logcore::INFO, logcore::trace);
    EXPECT_TRUE(Contains(OnlyFileWith(defaults, ".log.INFO."), "before configuration"));

    // Configuring a destination that already has an open file sends the next line to a new file.
    // The earlier line stays where it was, which the last check confirms.
    logcore::SetLogDestination(logcore::INFO, logcore::trace, (root + "/").c_str(), "");
    LOG_TO_TYPE(INFO, logcore::trace) << "after configuration";
    logcore::FlushLogFiles(logcore::INFO, logcore::trace);
    const std::string trace = OnlyFileWith(root, "/trace-");
    EXPECT_TRUE(Contains(trace, "after configuration"));
    EXPECT_FALSE(Contains(trace, "before configuration"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// A FATAL line sent through LOG_TO_TYPE does not end the process: the loop after it has to run and
// the child has to exit cleanly.
TEST(LogDestinations, FatalTypedMessageIsWrittenEverywhereAndReturns) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    const std::string base = tmp.path() + "/";
    // Indexed by severity number, so it needs one entry for each of the NUM_SEVERITIES values.
    // Severity 2, for example, gets "s2-" and is later looked up as "/s2-".
    const char* prefixes[] = {"s0-", "s1-", "s2-", "s3-"};
    for (int s = 0; s < logcore::NUM_SEVERITIES; ++s) {
      logcore::SetLogDestination(s, logcore::trace, base.c_str(), prefixes[s]);
    }
    LOG_TO_TYPE(FATAL, logcore::trace) << "typed fatal";
    for (int s = 0; s < logcore::NUM_SEVERITIES; ++s) {
      logcore::FlushLogFiles(logcore::INFO, logcore::trace);
      const std::string content = OnlyFileWith(tmp.path(), std::string("/") + prefixes[s]);
      EXPECT_TRUE(Contains(content, " FATAL [") && Contains(content, "] typed fatal\n"))
          << prefixes[s];
    }
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Flushing one log type must leave the buffers of the other alone, so each step checks what has
// reached the disk and, where it matters, what has not.
TEST(LogDestinations, FlushingFollowsTheLogType) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    const std::string base = tmp.path() + "/";
    logcore::SetLogDestination(logcore::INFO, base.c_str(), "");
    logcore::SetLogDestination(logcore::INFO, logcore::trace, base.c_str(), "");
    // INFO lines are not flushed by themselves for a long while.
    FLAGS_logbufsecs = 1000;
    LOG(INFO) << "common one";
    LOG_TO_TYPE(INFO, logcore::trace) << "trace one";
    LOG(INFO) << "common two";
    LOG_TO_TYPE(INFO, logcore::trace) << "trace two";
    // The check is on the second line of the type. Nothing is asserted about whether the first one
    // has already reached the disk.
    EXPECT_FALSE(Contains(OnlyFileWith(tmp.path(), "/common-"), "common two"));

    // Given only a severity, the call covers the common type, so "trace two" must still be missing
    // from its file afterwards.
    logcore::FlushLogFiles(logcore::INFO);
    EXPECT_TRUE(Contains(OnlyFileWith(tmp.path(), "/common-"), "common two"));
    EXPECT_FALSE(Contains(OnlyFileWith(tmp.path(), "/trace-"), "trace two"));

    logcore::FlushLogFiles(logcore::INFO, logcore::trace);
    EXPECT_TRUE(Contains(OnlyFileWith(tmp.path(), "/trace-"), "trace two"));

    LOG(INFO) << "common three";
    logcore::FlushLogFilesUnsafe(logcore::INFO);
    EXPECT_TRUE(Contains(OnlyFileWith(tmp.path(), "/common-"), "common three"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Setting the extension that is already in force keeps the open file. A different one makes the
// next line open a second file, while the first stays on disk.
TEST(LogDestinations, NewExtensionStartsANewFile) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    logcore::SetLogDestination(logcore::INFO, (tmp.path() + "/").c_str(), "");
    LOG(INFO) << "first";
    logcore::SetLogFilenameExtension("");
    LOG(INFO) << "same file";
    EXPECT_EQ(1u, FilesWith(tmp.path(), "common-").size());

    logcore::SetLogFilenameExtension(".ext");
    LOG(INFO) << "new file";
    logcore::FlushLogFiles(logcore::INFO);
    std::vector<std::string> files = FilesWith(tmp.path(), "common-");
    // ASSERT_EQ returns from the lambda only, not from the test, and it compiles here because the
    // lambda returns void.
    ASSERT_EQ(2u, files.size());
    const std::string with_ext = OnlyFileWith(tmp.path(), "-.ext");
    EXPECT_TRUE(Contains(with_ext, "new file"));
    EXPECT_FALSE(Contains(with_ext, "same file"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Valid severities run from 0 to 3, so 4 and -1 are the nearest values outside. Each overload is
// tried with one of them. The parentheses are escaped because EXPECT_DEATH matches a regular
// expression, and it runs the statement in a child process of its own.
TEST(LogDestinations, SymlinkSeverityIsChecked) {
  EXPECT_DEATH(logcore::SetLogSymlink(4, "x"),
               "Check failed: severity < NUM_SEVERITIES \\(4 vs. 4\\) ");
  EXPECT_DEATH(logcore::SetLogSymlink(-1, logcore::trace, "x"),
               "Check failed: severity >= 0 \\(-1 vs. 0\\) ");
}

// The link name is the configured base name, the log type, a dash, the process name cut to 15
// characters, and the severity. A process called core_config_test would give
// "appcommon-core_config_tes.INFO" for the common type, and an empty base name simply leaves
// "trace-" at the front.
TEST(LogDestinations, SymlinkNamesFollowTypeAndProcess) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    const std::string base = tmp.path() + "/";
    logcore::SetLogDestination(logcore::INFO, base.c_str(), "");
    logcore::SetLogDestination(logcore::INFO, logcore::trace, base.c_str(), "");
    logcore::SetLogSymlink(logcore::INFO, "app");
    logcore::SetLogSymlink(logcore::INFO, logcore::trace, "");
    LOG(INFO) << "c";
    LOG_TO_TYPE(INFO, logcore::trace) << "t";
    const std::string process = program_invocation_short_name;
    struct stat st;
    // lstat looks at the link itself, so the check does not depend on the link's target being
    // reachable.
    EXPECT_EQ(0, lstat((base + "appcommon-" + process.substr(0, 15) + ".INFO").c_str(), &st));
    EXPECT_EQ(0, lstat((base + "trace-" + process.substr(0, 15) + ".INFO").c_str(), &st));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Shut-down drops the destinations along with their configuration, so after a restart the same
// severity falls back to default naming instead of continuing the old "common-" file.
TEST(LogDestinations, ShutdownDeletesDestinationsAndAllowsARestart) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    logcore::SetLogDestination(logcore::INFO, (tmp.path() + "/").c_str(), "");
    LOG(INFO) << "before shutdown";
    logcore::ShutdownLogging();
    EXPECT_FALSE(logcore::IsLoggingInitialized());
    EXPECT_EQ(nullptr, logcore::LogDestination::existing_destination(logcore::INFO));

    // InitLogging is called directly because FLAGS_log_dir still holds the value that StartCore
    // gave it.
    logcore::InitLogging("config_test");
    LOG(INFO) << "after restart";
    logcore::FlushLogFiles(logcore::INFO);
    // The fresh destination is unconfigured: default naming in log_dir.
    EXPECT_TRUE(Contains(OnlyFileWith(tmp.path(), ".log.INFO."), "after restart"));
    // OnlyFileWith also requires exactly one "common-" file, so this shows that shut-down leaves
    // the old log on disk.
    EXPECT_FALSE(Contains(OnlyFileWith(tmp.path(), "/common-"), "after restart"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(LogDestinations, StderrAndEmailSwitchesRecordTheirValues) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartCore(tmp.path());
    logcore::SetStderrLogging(logcore::WARNING);
    EXPECT_EQ(logcore::WARNING, FLAGS_stderrthreshold);
    logcore::SetEmailLogging(logcore::ERROR, "ops@example.com");
    EXPECT_EQ(logcore::ERROR, logcore::LogDestination::email_logging_severity_);
    EXPECT_EQ("ops@example.com", logcore::LogDestination::addresses_);

    // This lowers the stderr threshold to 0, replacing the WARNING set above, and also stops file
    // output. The ERROR line that follows must therefore leave the directory empty.
    logcore::LogToStderr();
    EXPECT_EQ(0, FLAGS_stderrthreshold);
    // The capture has to begin before the two log lines, as it only holds what is written to
    // descriptor 2 until Stop.
    CapturedFd err(2);
    LOG(ERROR) << "to no file";
    RAW_LOG(INFO, "raw %d", 7);
    const std::string printed = err.Stop();
    EXPECT_TRUE(Contains(printed, "RAW: raw 7\n")) << printed;
    EXPECT_TRUE(ListFilesRecursive(tmp.path()).empty());
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(TruncateLogFile, KeepsTheTailOfAnOversizedFile) {
  TempDir tmp;
  int status = RunInChild([&] {
    const std::string path = tmp.path() + "/big";
    WriteFile(path, "0123456789abcdefghij");
    CapturedFd err(2);
    // The file has 20 bytes, more than the limit of 10, so it is cut down to its last 5, "fghij".
    logcore::TruncateLogFile(path.c_str(), 10, 5);
    EXPECT_EQ("fghij", ReadFile(path));
    // Not over both limits: left alone.
    logcore::TruncateLogFile(path.c_str(), 10, 5);
    // The file now has 5 bytes. The call before stops at the limit of 10; this one passes the
    // limit of 2, but 5 bytes is less than the 8 to keep, so there is nothing to cut.
    logcore::TruncateLogFile(path.c_str(), 2, 8);
    EXPECT_EQ("fghij", ReadFile(path));
    // A file that cannot be opened is reported with the error text and its number, and the process
    // carries on. For the directory below, only the carrying on is checked.
    logcore::TruncateLogFile((tmp.path() + "/missing").c_str(), 1, 1);
    logcore::TruncateLogFile(tmp.path().c_str(), 1, 1);  // a directory
    const std::string printed = err.Stop();
    EXPECT_TRUE(Contains(printed, "] Truncating " + path + " to 5 bytes\n")) << printed;
    EXPECT_TRUE(Contains(printed, "] Unable to open " + tmp.path() +
                                      "/missing: No such file or directory [2]\n"))
        << printed;
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(TruncateLogFile, LargeFileIsCopiedInBlocks) {
  TempDir tmp;
  int status = RunInChild([&] {
    const std::string path = tmp.path() + "/big";
    std::string content;
    // The numbers 0 to 999 take 3890 bytes with their newlines, and 1000 to 4999 take 5 bytes
    // each, 20000 in all. Keeping 20000 of the 23890 bytes must therefore leave a file that starts
    // exactly at "1000". Within one file the old and new positions of that tail overlap, so a
    // wrong copying order would show up as damaged content.
    for (int i = 0; i < 5000; ++i) content += std::to_string(i) + "\n";
    WriteFile(path, content);
    CapturedFd err(2);
    logcore::TruncateLogFile(path.c_str(), 1000, 20000);
    err.Stop();
    EXPECT_EQ(content.substr(content.size() - 20000), ReadFile(path));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Three forms are covered. Text made only of harmless characters stays bare; other text goes in
// single quotes; text that itself contains a single quote goes in double quotes, with a backslash
// before each dollar sign, backquote, double quote and backslash. An empty string becomes a pair
// of quotes so that the argument does not vanish from the command line.
TEST(SendEmail, ShellQuoting) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Subject", "Subject"},
      {"a+b-c_d.e=f/g:h,i@j", "a+b-c_d.e=f/g:h,i@j"},
      {"two words", "'two words'"},
      {"", "''"},
      {"semi;colon$x", "'semi;colon$x'"},
      {"it's $HOME", "\"it's \\$HOME\""},
      {"q'\"\\`", "\"q'\\\"\\\\\\`\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, logcore::internal::ShellEscape(c.in)) << c.in;
}

TEST(SendEmail, RunsTheMailerWithQuotedArguments) {
  TempDir tmp;
  int status = RunInChild([&] {
    const std::string script = tmp.path() + "/mailer";
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + tmp.path() + "/args\ncat > " +
                          tmp.path() + "/body\n");
    chmod(script.c_str(), 0700);
    FLAGS_logmailer = script;
    // The subject holds a single quote, a variable and a backquoted command, so it takes the
    // double-quoted form and would come out changed if the escaping missed any of them.
    EXPECT_TRUE(logcore::SendEmail("ops@example.com", "it's $HOME `id`", "the body"));
    // The subject is joined to "-s" as one argument, and the address follows as the second.
    EXPECT_EQ("-sit's $HOME `id`\nops@example.com\n", ReadFile(tmp.path() + "/args"));
    EXPECT_EQ("the body", ReadFile(tmp.path() + "/body"));

    // Removing the file left by the successful call lets the final access check prove that none of
    // the refused calls started the mailer.
    unlink((tmp.path() + "/args").c_str());
    EXPECT_FALSE(logcore::SendEmail("", "s", "b"));
    EXPECT_FALSE(logcore::SendEmail(nullptr, "s", "b"));
    // An address that the mailer would take for an option never reaches it.
    EXPECT_FALSE(logcore::SendEmail("-oQ/tmp/queue", "s", "b"));
    EXPECT_EQ(-1, access((tmp.path() + "/args").c_str(), F_OK));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Each helper returns null when the check holds and otherwise a heap-allocated message that the
// caller must delete. Two null pointers count as equal, a null and a string as different, and a
// null is printed as nothing, as in "(abc vs. )".
TEST(CheckHelpers, StringChecks) {
  using Check = std::string* (*)(const char*, const char*, const char*);
  const char* same = "abc";
  const struct {
    Check check;
    const char* s1;
    const char* s2;
    const char* failure;  // null: the check holds
  } cases[] = {
      {logcore::CheckstrcmptrueImpl, nullptr, nullptr, nullptr},
      {logcore::CheckstrcmptrueImpl, same, same, nullptr},
      {logcore::CheckstrcmptrueImpl, "abc", "abc", nullptr},
      {logcore::CheckstrcmptrueImpl, "abc", nullptr, "CHECK_STREQ failed: x == y (abc vs. )"},
      {logcore::CheckstrcmptrueImpl, "abc", "ABC", "CHECK_STREQ failed: x == y (abc vs. ABC)"},
      {logcore::CheckstrcmpfalseImpl, "abc", "ABC", nullptr},
      {logcore::CheckstrcmpfalseImpl, nullptr, "a", nullptr},
      {logcore::CheckstrcmpfalseImpl, "a", "a", "CHECK_STRNE failed: x == y (a vs. a)"},
      {logcore::CheckstrcasecmptrueImpl, "abc", "ABC", nullptr},
      {logcore::CheckstrcasecmptrueImpl, nullptr, "a", "CHECK_STRCASEEQ failed: x == y ( vs. a)"},
      {logcore::CheckstrcasecmpfalseImpl, "abc", "abd", nullptr},
      {logcore::CheckstrcasecmpfalseImpl, "abc", "ABC", "CHECK_STRCASENE failed: x == y (abc vs. ABC)"},
  };
  for (const auto& c : cases) {
    // The expression text is passed in by the caller and copied into the message as it is, which
    // is why the "not equal" helpers also report "x == y" here.
    std::unique_ptr<std::string> result(c.check(c.s1, c.s2, "x == y"));
    if (c.failure == nullptr) {
      // The streamed part is evaluated only if the comparison fails, and then result is not null,
      // so the dereference is sound.
      EXPECT_EQ(nullptr, result) << *result;
    } else {
      ASSERT_NE(nullptr, result) << c.failure;
      EXPECT_EQ(c.failure, *result);
    }
  }
}

TEST(CheckHelpers, ValueStringsAndBuilder) {
  const auto render = [](auto v1, auto v2) {
    // The builder hands over a heap string. Returning a copy lets the unique_ptr free the
    // original.
    std::unique_ptr<std::string> s(logcore::MakeCheckOpString(v1, v2, "a == b"));
    return *s;
  };
  EXPECT_EQ("a == b (1 vs. 2)", render(1, 2));
  // Character types print as a quoted character from 32, the space, to 126, the tilde, and as a
  // number outside that range. The cases below sit on both edges: 31 and 127 come out as numbers.
  EXPECT_EQ("a == b ('x' vs. char value 10)", render('x', '\n'));
  EXPECT_EQ("a == b (signed char value -1 vs. '~')",
            render(static_cast<signed char>(-1), static_cast<signed char>('~')));
  EXPECT_EQ("a == b (unsigned char value 200 vs. ' ')",
            render(static_cast<unsigned char>(200), static_cast<unsigned char>(' ')));
  EXPECT_EQ("a == b (char value 127 vs. char value 31)", render('\177', '\037'));
}

TEST(CheckHelpers, FailedChecksEndTheProcessWithBothValues) {
  int a = 1;
  int b = 2;
  // Text streamed into a failed check follows the two values in the message.
  EXPECT_DEATH(CHECK_EQ(a, b) << "extra", "Check failed: a == b \\(1 vs. 2\\) extra");
  EXPECT_DEATH(CHECK(a > b) << "why", "Check failed: a > b why");
  EXPECT_DEATH(CHECK_STREQ("x", "y"), "CHECK_STREQ failed: \"x\" == \"y\" \\(x vs. y\\)");
  int* null = nullptr;
  EXPECT_DEATH(CHECK_NOTNULL(null), "'null' Must be non NULL");
  // Passing checks cost nothing and say nothing.
  CHECK_LT(a, b);
  CHECK_STRNE("x", "y");
  // CHECK_NOTNULL passes its argument through, so it can be used inside an expression.
  EXPECT_EQ(&a, CHECK_NOTNULL(&a));
}

}  // namespace
