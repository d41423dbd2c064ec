#include <winsock2.h>
// After Winsock 2, which windows.h would otherwise bring in its old form (a unity batch may
// hold a file that speaks Winsock 2 after this one):
#include <windows.h>

#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/loopback_port.h"

namespace morvantel::testing {

namespace {

// The lowest port handed out; below it lie the well-known services of a developer's box.
constexpr int kLowestPort = 10000;
// Where Windows starts handing out ports by itself (port 0, outgoing connections).
constexpr int kEphemeralStart = 49152;
constexpr int kAttempts = 1000;

// Whether a listener could take the port on every address of the machine right now.
bool CanBind(int port) {
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET)
    throw std::runtime_error("socket: " + std::to_string(WSAGetLastError()));
  const BOOL yes = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<u_short>(port));
  const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(socket);
  return bound;
}

// One file per port, held open without sharing for the rest of the process: whoever holds
// it owns the port among the test processes (Windows closes it when the process ends).
bool Reserve(int port) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0) throw std::runtime_error("GetTempPathW failed");
  const std::wstring folder = std::wstring(temp, length) + L"morvantel-test-ports";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring file = folder + L"\\" + std::to_wstring(port);
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle != INVALID_HANDLE_VALUE;
}

void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

}  // namespace

bool ReserveLoopbackPort(int port) {
  return Reserve(port);
}

int UnusedLoopbackPort() {
  static std::mutex mutex;
  static std::mt19937 picks{std::random_device{}()};
  std::lock_guard lock(mutex);
  StartSockets();
  std::uniform_int_distribution<int> port_in_range(kLowestPort, kEphemeralStart - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int port = port_in_range(picks);
    if (Reserve(port) && CanBind(port)) return port;
  }
  throw std::runtime_error("no free loopback port below " + std::to_string(kEphemeralStart));
}

}  // namespace morvantel::testing
