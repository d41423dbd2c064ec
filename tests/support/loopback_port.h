#pragma once

namespace morvantel::testing {

// A port on 127.0.0.1 that nothing listens on, for a test to hand to a server or to dial
// for a refused connection. It lies below the range the kernel hands out for port 0 and
// for outgoing connections, so no other test process running meanwhile gets it by chance,
// and it is reserved for this process across the test processes of the machine until the
// process ends, so no other one picks it either.
int UnusedLoopbackPort();

// Reserves the port for this process as UnusedLoopbackPort reserves the ones it hands out,
// so that no later pick of any test process gets it; false when another process holds it.
// For a port a program under test takes of itself, derived from one the test gave it.
bool ReserveLoopbackPort(int port);

}  // namespace morvantel::testing
