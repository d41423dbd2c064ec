#pragma once

namespace morvantel::platform {

// Ends this process at once, as a kill from outside ends it: no destructors, no exit
// handlers, no buffers flushed. Its files stay as they are, and the system closes what it
// held open.
[[noreturn]] void EndProcessAsKilled();

}  // namespace morvantel::platform
