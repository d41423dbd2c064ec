#pragma once

#include <cstdint>
#include <functional>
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

// Runs the host and returns its exit code. On Windows, when the service control manager
// started the process, the host runs as that service: its stop control ends
// WaitForStopRequest, and the manager is told the host has stopped (with a failure's exit
// code) once the host returns. Started from a console, or on Linux, the host just runs.
int RunHostProgram(const std::function<int()>& host);

// The listeners are bound and serving: the service control manager is told the service
// runs (SERVICE_RUNNING); nothing when the host was not started as a service.
void ReportServing();

// Returns when the host is told to stop: SIGTERM (the simulated service manager's stop) or
// SIGINT; on Windows the service manager's stop or shut-down control, Ctrl-C, Ctrl-Break
// or the console's close.
void WaitForStopRequest();

// A short pause while the listeners start.
void PauseBriefly();

// The process environment, "NAME=value" each, in UTF-8.
std::vector<std::string> ProcessEnvironment();

}  // namespace morvantel::tools::sample_host
