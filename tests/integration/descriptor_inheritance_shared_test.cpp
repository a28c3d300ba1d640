// A host that logs and then starts another program hands it none of the
// library's descriptors, whichever backend it logs through: log files and
// their directories, the archiver's lock file, daemon sockets, devices.
// The child lists what it has open; a child started without the library
// before it is the measure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/backend_peer.h"
#include "support/guest_host.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(DescriptorInheritance, AChildOfTheHostGetsNoneOfTheLibrarysDescriptors) {
  for (const char* backend : {"filelog", "loggerd", "logd", "devices"}) {
    SCOPED_TRACE(backend);
    TempDir dir;
    const std::string devices = dir / "devroot";
    backendtest::DatagramPeer logd(devices + "/dev/socket/logdw");
    backendtest::DatagramPeer loggerd(devices + "/dev/socket/loggerd_write");
    backendtest::DatagramPeer extended(devices + "/dev/socket/loggerd_write_extended");
    ASSERT_TRUE(logd.bound() && loggerd.bound() && extended.bound());
    for (const char* device : {"console", "log_main", "log_radio", "log_events", "log_system",
                               "log_trace"}) {
      WriteFile(devices + "/dev/" + device, "");
    }
    guesthost::Options options;
    options.env = {{"VOSTEL_LOG_BACKEND", backend},
                   {"VOSTEL_LOG_DEVICE_ROOT", devices.c_str()},
                   {"VOSTEL_LOG_QUIET", "1"}};

    const guesthost::Run alone = guesthost::RunHost({"list-fds", "-"}, options);
    ASSERT_TRUE(testsupport::ExitedCleanly(alone.status)) << alone.err;
    const std::string root = dir / "logs";
    const guesthost::Run child = guesthost::RunHost({"exec", root}, options);
    ASSERT_TRUE(testsupport::ExitedCleanly(child.status))
        << testsupport::DescribeStatus(child.status) << child.err;
    EXPECT_EQ(alone.out, child.out);

    // The library was really holding what it might have handed on.
    std::string logged;
    for (const std::string& file : testsupport::ListFilesRecursive(root)) {
      logged += ReadFile(root + "/" + file);
    }
    if (std::string(backend) == "filelog") {
      EXPECT_NE(std::string::npos, logged.find("[host] before exec\n")) << logged;
    } else if (std::string(backend) == "devices") {
      EXPECT_NE(std::string::npos, ReadFile(devices + "/dev/log_main").find("before exec"));
    } else {
      backendtest::DatagramPeer& peer = std::string(backend) == "logd" ? logd : loggerd;
      EXPECT_NE(std::string::npos, peer.Receive().find("before exec"));
    }
  }
}

}  // namespace
