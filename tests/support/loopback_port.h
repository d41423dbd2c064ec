#pragma once

namespace morvantel::testing {

// A port on 127.0.0.1 that nothing listens on, for a test to hand to a server or to dial
// for a refused connection. It lies below the range the kernel hands out for port 0 and
// for outgoing connections, so no other test process running meanwhile gets it by chance,
// and it is reserved for this process across the test processes of the machine until the
// process ends, so no other one picks it either.
int UnusedLoopbackPort();

}  // namespace morvantel::testing
