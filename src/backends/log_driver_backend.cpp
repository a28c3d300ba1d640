// The LogDriver backend: each line is one record written into the kernel
// log device of its log id.
#include "backends/log_driver_backend.h"

#include <errno.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/device_path.h"
#include "platform/file_ops.h"
#include "platform/socket.h"

namespace {

constexpr int kDeviceCount = 7;
constexpr int kMainLogId = 0;
constexpr int kSystemLogId = 3;
// Log id 4 has no device of its own and writes to the main device.
constexpr int kMainAliasLogId = 4;

// Devices by log id; ids 4 and 5 have none. Atomic so that a close racing a
// write is no data race; a write reads its entry once.
std::atomic<int> gDevices[kDeviceCount] = {{-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}};

struct Device {
  int log_id;
  const char* path;
  bool in_group;  // used all together with the other group members or not at all
};

const Device kDeviceTable[] = {
    {0, "/dev/log_main", true},    {1, "/dev/log_radio", true}, {2, "/dev/log_events", true},
    {3, "/dev/log_system", false}, {6, "/dev/log_trace", true},
};

}  // namespace

namespace backends {

bool LogDriverHasMainDevice() { return gDevices[kMainLogId].load(std::memory_order_acquire) >= 0; }

}  // namespace backends

extern "C" {

void vostelInitLogDriver(void) {
  bool group_complete = true;
  for (const Device& device : kDeviceTable) {
    int fd = platform::OpenLogDevice(device.path);
    gDevices[device.log_id].store(fd, std::memory_order_release);
    if (device.in_group && fd < 0) group_complete = false;
  }
  if (!group_complete) {
    for (const Device& device : kDeviceTable) {
      if (!device.in_group) continue;
      int fd = gDevices[device.log_id].exchange(-1, std::memory_order_acq_rel);
      if (fd >= 0) platform::Close(fd);
    }
  }
  if (gDevices[kSystemLogId].load(std::memory_order_acquire) < 0) {
    gDevices[kSystemLogId].store(gDevices[kMainLogId].load(std::memory_order_acquire),
                                 std::memory_order_release);
  }
}

int vostelLogWriteLogDriver(int log_id, int prio, const char* tag, const char* msg) {
  if (log_id < 0 || log_id >= kDeviceCount) return -1;
  if (msg == nullptr) return 0;
  if (tag == nullptr) tag = "";
  int fd =
      gDevices[log_id == kMainAliasLogId ? kMainLogId : log_id].load(std::memory_order_acquire);
  if (fd < 0) return -1;

  uint8_t priority = static_cast<uint8_t>(prio);
  struct iovec vec[3];
  vec[0].iov_base = &priority;
  vec[0].iov_len = 1;
  vec[1].iov_base = const_cast<char*>(tag);
  vec[1].iov_len = strlen(tag) + 1;
  vec[2].iov_base = const_cast<char*>(msg);
  vec[2].iov_len = strlen(msg) + 1;
  ssize_t written;
  do {
    written = platform::Writev(fd, vec, 3);
  } while (written < 0 && errno == EINTR);
  return static_cast<int>(written);
}

void vostelLogCloseLogDriver(void) {
  int closed[kDeviceCount];
  int closed_count = 0;
  for (std::atomic<int>& entry : gDevices) {
    int fd = entry.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) continue;
    bool seen = false;
    for (int i = 0; i < closed_count; ++i) seen = seen || closed[i] == fd;
    if (seen) continue;  // the system entry may share the main device's descriptor
    platform::Close(fd);
    closed[closed_count++] = fd;
  }
}

}  // extern "C"
