// The destination table, loggers, the sink list and the shared facts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/files/log_file_object.h"
#include "logcore/flags.h"
#include "logcore/log_destination.h"
#include "support/test_support.h"

namespace logcore {
namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::TempDir;

// These tests never log to a sink; only the addresses of the objects matter.
struct NullSink : LogSink {
  void send(LogSeverity, const char*, const char*, int, const struct ::tm*, const char*,
            size_t) override {}
};

// Counts its own destruction so ownership can be seen.
struct CountingLogger : base::Logger {
  explicit CountingLogger(int* deleted) : deleted_(deleted) {}
  ~CountingLogger() override { ++*deleted_; }
  void Write(bool, time_t, const char*, int) override {}
  void Flush() override {}
  uint32_t LogSize() override { return 0; }
  int* deleted_;
};

// The sink list is shared by the whole process, so the test runs in a child where it starts out
// null.
TEST(LogSinkListTest, RemoveTakesOneRegistrationAndMovesTheLastIntoItsPlace) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    NullSink s1, s2, s3;
    EXPECT_EQ(LogDestination::sinks_, nullptr);
    RemoveLogSink(&s1);  // nothing registered yet
    AddLogSink(&s1);
    AddLogSink(&s2);
    AddLogSink(&s3);
    // Removing s1 from {s1, s2, s3} puts the last entry, s3, into its slot, giving {s3, s2}.
    // Registration order is therefore not kept after a removal.
    RemoveLogSink(&s1);
    EXPECT_EQ(*LogDestination::sinks_, (std::vector<LogSink*>{&s3, &s2}));

    // The same sink may be registered twice. The list is then {s3, s2, s2}, and one removal takes
    // away just one entry.
    AddLogSink(&s2);
    RemoveLogSink(&s2);  // the later registration goes
    EXPECT_EQ(*LogDestination::sinks_, (std::vector<LogSink*>{&s3, &s2}));

    // The list itself is freed here, while the sinks are locals of the lambda and stay under its
    // ownership.
    LogDestination::DeleteLogDestinations();
    EXPECT_EQ(LogDestination::sinks_, nullptr);
  })));
}

TEST(LogDestinationTest, LookupCreatesUnconfiguredDestinationsPerSeverityAndType) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    // existing_destination only looks and returns null for an empty slot, whereas log_destination
    // below fills it.
    EXPECT_EQ(LogDestination::existing_destination(WARNING, trace), nullptr);
    LogDestination* created = nullptr;
    {
      // The creating lookup is made with core_mutex held. The block releases the lock before the
      // calls that follow.
      MutexLock l(&core_mutex);
      created = LogDestination::log_destination(WARNING, trace);
      EXPECT_EQ(LogDestination::log_destination(WARNING, trace), created);
      EXPECT_NE(LogDestination::log_destination(WARNING, common), created);
    }
    EXPECT_EQ(LogDestination::existing_destination(WARNING, trace), created);
    // A new destination starts with its own file object as the logger.
    EXPECT_EQ(created->logger(), &created->fileobject());
    EXPECT_EQ(created->fileobject().log_type(), common) << "type comes only from configuration";
    LogDestination::DeleteLogDestinations();
    for (int s = 0; s < NUM_SEVERITIES; s++) {
      for (int t = 0; t < NUM_LOG_TYPES; t++) {
        EXPECT_EQ(LogDestination::existing_destination(s, t), nullptr);
      }
    }
  })));
}

// SetLogger never deletes what it replaces, but SetLoggerImpl and the destination's own clean-up
// do. The counter follows three loggers through these paths.
TEST(LogDestinationTest, LoggerOwnership) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    int deleted = 0;
    base::Logger* own = base::GetLogger(ERROR);
    CountingLogger* first = new CountingLogger(&deleted);
    base::SetLogger(ERROR, first);
    EXPECT_EQ(base::GetLogger(ERROR), first);
    CountingLogger* second = new CountingLogger(&deleted);
    base::SetLogger(ERROR, second);
    EXPECT_EQ(deleted, 0) << "SetLogger leaves the replaced logger to its owner";
    // The test still owns the replaced logger, so it deletes it, bringing the count to 1.
    delete first;

    LogDestination* destination = LogDestination::existing_destination(ERROR);
    destination->SetLoggerImpl(second);
    EXPECT_EQ(deleted, 1) << "installing the current logger again changes nothing";
    // Putting the built-in logger back deletes second. The built-in one belongs to the destination
    // and is not for the caller to delete.
    destination->SetLoggerImpl(own);
    EXPECT_EQ(deleted, 2) << "SetLoggerImpl deletes a replaced foreign logger";

    base::SetLogger(ERROR, new CountingLogger(&deleted));
    LogDestination::DeleteLogDestinations();
    EXPECT_EQ(deleted, 3) << "a logger still installed goes with its destination";
  })));
}

TEST(SharedFactsTest, HostNameIsComputedOnce) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    const std::string& name = LogDestination::hostname();
    EXPECT_FALSE(name.empty());
    // Overwriting the cached value shows that a later call returns it as it is instead of asking
    // the system again.
    LogDestination::hostname_ = "cached";
    EXPECT_EQ(LogDestination::hostname(), "cached");
  })));
}

TEST(SharedFactsTest, LoggingDirectories) {
  TempDir tmp;
  struct Case {
    const char* log_dir;
    const char* test_tmpdir;
    const char* tmpdir;
    std::vector<std::string> expected;  // "$" stands for the temporary dir
  };
  // A directory from the environment gets a trailing slash only if it lacks one. A missing one is
  // still listed, but the search stops at the first that exists, so "/never" is not reached in the
  // third case. A set log_dir replaces the whole list and is kept as written.
  const Case cases[] = {
      {"", nullptr, "$", {"$/", "./"}},
      {"", "$/absent", "$", {"$/absent/", "$/", "./"}},
      {"", "$/", "/never", {"$/", "./"}},
      {"$/logs", "$", "$", {"$/logs"}},
  };
  auto expand = [&](const std::string& s) {
    // Indexing an empty std::string at 0 gives a null character, so an empty log_dir passes
    // through unchanged.
    return s[0] == '$' ? tmp.path() + s.substr(1) : s;
  };
  for (const Case& c : cases) {
    // Each case gets its own child because the environment, the flag and the cached list would
    // otherwise carry over into the next.
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      // An inherited TMP could add another entry to the list.
      unsetenv("TMP");
      if (c.test_tmpdir != nullptr) {
        setenv("TEST_TMPDIR", expand(c.test_tmpdir).c_str(), 1);
      } else {
        unsetenv("TEST_TMPDIR");
      }
      setenv("TMPDIR", expand(c.tmpdir).c_str(), 1);
      FLAGS_log_dir = expand(c.log_dir);
      std::vector<std::string> expected;
      for (const std::string& e : c.expected) expected.push_back(expand(e));
      EXPECT_EQ(GetLoggingDirectories(), expected);
      // Cached until cleared.
      FLAGS_log_dir = "/elsewhere";
      EXPECT_EQ(GetLoggingDirectories(), expected);
      CapturedFd err(2);
      TestOnly_ClearLoggingDirectoriesList();
      EXPECT_EQ(err.Stop(),
                "TestOnly_ClearLoggingDirectoriesList should only be called from test code.\n");
      // Once the cache is cleared, the flag is read again and the new value takes effect.
      EXPECT_EQ(GetLoggingDirectories(), std::vector<std::string>{"/elsewhere"});
    })));
  }
}

TEST(SharedFactsTest, ExistingTempDirectories) {
  TempDir tmp;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    setenv("TEST_TMPDIR", (tmp / "absent").c_str(), 1);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    setenv("TMP", "/tmp", 1);
    // The old entry must be gone afterwards, since the result replaces the list's content. The
    // absent directory is dropped, and TMP is not listed because TMPDIR already names an existing
    // one.
    std::vector<std::string> list = {"stale"};
    GetExistingTempDirectories(&list);
    EXPECT_EQ(list, std::vector<std::string>{tmp.path() + "/"});
  })));
}

}  // namespace
}  // namespace logcore
