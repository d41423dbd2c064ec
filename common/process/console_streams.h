#pragma once

#include <string>
#include <vector>

namespace morvantel::common::process {

// The process's standard streams as the system hands them over.

enum class StandardStream { Input, Output, Error };

// Whether the stream is a terminal (a console on Windows) rather than a file or a pipe.
bool IsTerminal(StandardStream stream);

// What one read of a descriptor brought while a stop descriptor was watched beside it.
enum class StopAwareRead {
  Data,     // bytes, appended
  End,      // the end of input, or input that is gone
  Stopped,  // the stop descriptor was readable first (it wins over data that came with it)
};

// One read of what `input` has, unless `stop` becomes readable first; the descriptors are
// the C library's (0 for standard input). Waits as long as neither has anything.
StopAwareRead ReadUnlessStopped(int input, int stop, std::string& appended);

// The program's arguments as UTF-8, without the program's own name: argv as given here; on
// Windows the wide command line the process was started with (GetCommandLineW, split by
// CommandLineToArgvW), whatever the code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the console show the program's UTF-8 output as UTF-8 whatever its code page (on
// Windows the console's output and input code pages; nothing to do here).
void UseUtf8Console();

}  // namespace morvantel::common::process
