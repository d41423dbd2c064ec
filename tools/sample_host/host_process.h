#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvantel::tools::sample_host {

// What the host asks of the system it runs on, one implementation per build
// (host_process_posix.cpp, host_process_win32.cpp).

// A listening socket's handle as the system gives it (a descriptor, or a SOCKET).
using NativeSocket = std::uintptr_t;

// A peer that closes its connection early never ends the host.
void PrepareHostProcess();

// From here on the stop requests are left for WaitForStopRequest alone; called before the
// serving threads start, which inherit that.
void ReserveStopRequests();

// The host's listening socket keeps its port to itself: no second socket binds it while it
// is held (the installer's port checks rely on a taken port staying taken), and a port this
// host just left can be bound again at once.
void KeepPortToItself(NativeSocket socket);

// Returns when the host is told to stop: SIGTERM (the service manager's stop here) or
// SIGINT; Ctrl-C, Ctrl-Break or the console's close on Windows.
void WaitForStopRequest();

// A short pause while the listeners start.
void PauseBriefly();

// The process environment, "NAME=value" each, in UTF-8.
std::vector<std::string> ProcessEnvironment();

}  // namespace morvantel::tools::sample_host
