#pragma once

namespace morvantel::platform {

// Makes the system's sockets usable by this process before a socket of its own is made:
// Winsock's start (WSAStartup) once per process on Windows; nothing to do elsewhere.
// Throws std::system_error when the sockets cannot be had.
void StartSockets();

}  // namespace morvantel::platform
