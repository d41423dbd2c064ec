#include "tests/support/loopback_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

namespace morvantel::testing {

namespace {

// The lowest port handed out; below it lie the well-known services of a developer's box.
constexpr int kLowestPort = 10000;
// The first port the kernel may hand out by itself when it cannot read its range.
constexpr int kDefaultEphemeralStart = 32768;
constexpr int kAttempts = 1000;
// One lock file per port: whoever holds its lock owns the port among the test processes.
constexpr const char* kReservationFolder = "/tmp/morvantel-test-ports";

int EphemeralRangeStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(range >> low) || low <= kLowestPort) return kDefaultEphemeralStart;
  return low;
}

// Whether a listener could take the port on every address of the machine right now.
bool CanBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// Takes the port's lock for the rest of the process (the descriptor stays open on
// purpose; the kernel drops the lock when the process ends, however it ends).
bool Reserve(int port) {
  ::mkdir(kReservationFolder, 01777);
  const std::string file = std::string(kReservationFolder) + "/" + std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  ::close(fd);
  return false;
}

}  // namespace

bool ReserveLoopbackPort(int port) {
  return Reserve(port);
}

int UnusedLoopbackPort() {
  static std::mutex mutex;
  static std::mt19937 picks{std::random_device{}()};
  static const int ephemeral_start = EphemeralRangeStart();
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> port_in_range(kLowestPort, ephemeral_start - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int port = port_in_range(picks);
    if (Reserve(port) && CanBind(port)) return port;
  }
  throw std::runtime_error("no free loopback port below " + std::to_string(ephemeral_start));
}

}  // namespace morvantel::testing
