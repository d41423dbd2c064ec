#pragma once

// The operating system's error numbers for the failures tests make up, as each build's
// product meets them: errno numbers on Linux, Win32 and Winsock numbers on Windows, with the
// text each build's product shows for them.

#include <string>
#include <system_error>

namespace morvantel::testing {

// A write's failure on a full disk, as the file interface reports it.
std::error_code FullDiskError();
// Its text in a message ("No space left on device").
std::string FullDiskErrorText();

// A socket call's error numbers (what core::net::SocketError is made from).
struct SocketErrorNumbers {
  int connection_refused;
  int connection_reset;
  int timed_out;
  int network_unreachable;
  int host_unreachable;
};
const SocketErrorNumbers& SocketErrors();

// The text a core::net::SocketError of the number shows ("Connection refused").
std::string SocketErrorText(int number);

}  // namespace morvantel::testing
