// Flags read from the environment when the library loads: each case runs
// this executable again with a chosen environment, and the fresh process
// reports what the library read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "logcore/flags.h"
#include "logcore/log_destination.h"
#include "logcore/utilities.h"
#include "support/test_support.h"

namespace {

// ReportWith adds this variable to the child's environment, and Print skips itself when it is
// absent, so a plain run of the test program does not write to whatever descriptor 3 happens to
// be.
const char kReportVar[] = "LIBLOG_TEST_REPORT_FLAGS";

// The child's side: print every flag as name=value.
TEST(FlagsReport, Print) {
  if (getenv(kReportVar) == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
  std::ostringstream out;
  // Bools come out as 0 or 1 because the stream has no boolalpha, and logfile_mode comes out in
  // decimal. The names printed here are the keys that the tests look up.
  out << "timestamp_in_logfile_name=" << FLAGS_timestamp_in_logfile_name << "\n"
      << "logtostderr=" << FLAGS_logtostderr << "\n"
      << "alsologtostderr=" << FLAGS_alsologtostderr << "\n"
      << "colorlogtostderr=" << FLAGS_colorlogtostderr << "\n"
      << "stderrthreshold=" << FLAGS_stderrthreshold << "\n"
      << "alsologtoemail=" << FLAGS_alsologtoemail << "\n"
      << "log_prefix=" << FLAGS_log_prefix << "\n"
      << "minloglevel=" << FLAGS_minloglevel << "\n"
      << "logbuflevel=" << FLAGS_logbuflevel << "\n"
      << "logbufsecs=" << FLAGS_logbufsecs << "\n"
      << "logemaillevel=" << FLAGS_logemaillevel << "\n"
      << "logmailer=" << FLAGS_logmailer << "\n"
      << "logfile_mode=" << FLAGS_logfile_mode << "\n"
      << "log_dir=" << FLAGS_log_dir << "\n"
      << "log_link=" << FLAGS_log_link << "\n"
      << "max_log_size=" << FLAGS_max_log_size << "\n"
      << "total_log_limit=" << FLAGS_total_log_limit << "\n"
      << "stop_logging_if_full_disk=" << FLAGS_stop_logging_if_full_disk << "\n"
      << "log_backtrace_at=" << FLAGS_log_backtrace_at << "\n"
      << "log_utc_time=" << FLAGS_log_utc_time << "\n"
      << "symbolize_stacktrace=" << FLAGS_symbolize_stacktrace << "\n"
      << "v=" << FLAGS_v << "\n"
      << "vmodule=" << FLAGS_vmodule << "\n"
      << "color=" << logcore::LogDestination::terminal_supports_color_ << "\n"
      << "user=" << logcore::MyUserName() << "\n";
  std::string text = out.str();
  // Descriptor 3 is the pipe that ReportWith set up; standard output would mix in gtest's own
  // progress lines. The text goes out in one write, and a short write fails the child.
  ASSERT_EQ(write(3, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Runs the child with exactly env and returns what it reported.
std::map<std::string, std::string> ReportWith(std::vector<std::string> env) {
  // Appended before the pointers are taken: a push_back afterwards could move the strings and
  // leave envp pointing at freed memory.
  env.push_back(std::string(kReportVar) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 3);
    char self[] = "/proc/self/exe";
    // Without the filter the child would run the FlagsFromEnvironmentTest cases too, and those
    // would start further children in turn.
    char filter[] = "--gtest_filter=FlagsReport.Print";
    char* argv[] = {self, filter, nullptr};
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    // envp replaces the whole environment, so TERM, USER or LOGCORE_ variables of the outer shell
    // do not reach the child. execve returns only on failure.
    execve(self, argv, envp.data());
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop would wait for an end of file
  // that cannot come.
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status;
  // Waiting comes after the reading: a child blocked on a full pipe would not exit, and the two
  // would wait for each other.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
  std::map<std::string, std::string> values;
  for (const std::string& line : testsupport::SplitLines(text)) {
    // The split is at the first '=', so vmodule=net=2,disk*=1 gives the key vmodule and the value
    // net=2,disk*=1.
    size_t eq = line.find('=');
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(FlagsFromEnvironmentTest, DefaultsWithEmptyEnvironment) {
  std::map<std::string, std::string> got = ReportWith({"USER=tester"});
  // The whole map is compared, so a flag added to Print needs an entry here as well. The mode 436
  // is octal 0664.
  const std::map<std::string, std::string> expected = {
      {"timestamp_in_logfile_name", "1"}, {"logtostderr", "0"}, {"alsologtostderr", "0"},
      {"colorlogtostderr", "0"}, {"stderrthreshold", "2"}, {"alsologtoemail", ""},
      {"log_prefix", "1"}, {"minloglevel", "0"}, {"logbuflevel", "0"}, {"logbufsecs", "30"},
      {"logemaillevel", "999"}, {"logmailer", ""}, {"logfile_mode", "436"}, {"log_dir", ""},
      {"log_link", ""}, {"max_log_size", "1800"}, {"total_log_limit", "0"},
      {"stop_logging_if_full_disk", "0"}, {"log_backtrace_at", ""}, {"log_utc_time", "0"},
      {"symbolize_stacktrace", "1"}, {"v", "0"}, {"vmodule", ""}, {"color", "0"},
      {"user", "tester"},
  };
  EXPECT_EQ(got, expected);
}

TEST(FlagsFromEnvironmentTest, ReadingRules) {
  struct Case {
    std::vector<std::string> env;
    const char* flag;
    const char* value;
  };
  // For logtostderr and log_dir the LOGCORE_ name wins over the VOSTEL_ one, for log_dir even when
  // it is set to nothing; an empty VOSTEL_LOG_DIR, though, lets TEST_TMPDIR through. An empty bool
  // counts as true and an empty number as 0. Numbers are read up to the first character that does
  // not fit, so 25MB is 25, and 4294967297, which is 2^32 + 1, ends as 1.
  const Case cases[] = {
      {{"LOGCORE_logtostderr=yes"}, "logtostderr", "1"},
      {{"LOGCORE_logtostderr=1"}, "logtostderr", "1"},
      {{"LOGCORE_logtostderr="}, "logtostderr", "1"},
      {{"LOGCORE_logtostderr=True"}, "logtostderr", "1"},
      {{"LOGCORE_logtostderr=no"}, "logtostderr", "0"},
      {{"LOGCORE_logtostderr=0"}, "logtostderr", "0"},
      {{"LOGCORE_logtostderr=false"}, "logtostderr", "0"},
      {{"VOSTEL_LOGTOSTDERR=Y"}, "logtostderr", "1"},
      {{"LOGCORE_logtostderr=no", "VOSTEL_LOGTOSTDERR=Y"}, "logtostderr", "0"},
      {{"VOSTEL_TIMESTAMP_IN_LOGFILE_NAME=n"}, "timestamp_in_logfile_name", "0"},
      {{"VOSTEL_ALSOLOGTOSTDERR=t"}, "alsologtostderr", "1"},
      {{"LOGCORE_log_utc_time=y"}, "log_utc_time", "1"},
      {{"LOGCORE_symbolize_stacktrace=0"}, "symbolize_stacktrace", "0"},
      {{"LOGCORE_max_log_size=25MB"}, "max_log_size", "25"},
      {{"LOGCORE_max_log_size=abc"}, "max_log_size", "0"},
      {{"LOGCORE_max_log_size=  -7"}, "max_log_size", "-7"},
      {{"LOGCORE_max_log_size="}, "max_log_size", "0"},
      {{"LOGCORE_max_log_size=4294967297"}, "max_log_size", "1"},  // cut to 32 bits
      {{"LOGCORE_logfile_mode=384"}, "logfile_mode", "384"},
      {{"LOGCORE_stderrthreshold=0"}, "stderrthreshold", "2"},  // no variable
      {{"LOGCORE_v=3"}, "v", "3"},
      {{"LOGCORE_vmodule=net=2,disk*=1"}, "vmodule", "net=2,disk*=1"},
      {{"LOGCORE_logmailer=/usr/bin/mailx -v"}, "logmailer", "/usr/bin/mailx -v"},
      {{"LOGCORE_log_dir=", "VOSTEL_LOG_DIR=/v"}, "log_dir", ""},
      {{"VOSTEL_LOG_DIR=/v", "TEST_TMPDIR=/t"}, "log_dir", "/v"},
      {{"VOSTEL_LOG_DIR=", "TEST_TMPDIR=/t"}, "log_dir", "/t"},
      {{"TEST_TMPDIR="}, "log_dir", ""},
      {{"LOGCORE_log_dir=/l", "VOSTEL_LOG_DIR=/v"}, "log_dir", "/l"},
      {{"TERM=xterm-256color"}, "color", "1"},
      {{"TERM=screen"}, "color", "1"},
      {{"TERM=vt100"}, "color", "0"},
      {{"TERM=xterm-256colorx"}, "color", "0"},
      {{"TERM="}, "color", "0"},
      {{"USER="}, "user", ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> got = ReportWith(c.env);
    EXPECT_EQ(got[c.flag], c.value) << c.env[0];
  }
}

TEST(FlagsFromEnvironmentTest, UserNameWithoutUserVariableComesFromPasswordDatabase) {
  std::map<std::string, std::string> got = ReportWith({});
  struct passwd* pw = getpwuid(geteuid());
  // A uid without a password entry gives uid followed by the number, as in uid1000. An empty USER
  // is a different case: it yields an empty name above.
  std::string expected = pw != nullptr ? pw->pw_name : "uid" + std::to_string(geteuid());
  EXPECT_EQ(got["user"], expected);
}

}  // namespace
