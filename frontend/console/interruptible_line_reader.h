#pragma once

#include <string>

namespace morvantel::frontend::console {

// The operator's lines, read from a file descriptor (the terminal) with a wait that a
// second descriptor ends: once that one is readable (a stop request came), no wait for an
// answer holds the run. Keeps what a read brought beyond the line it returns, so lines
// typed ahead are not lost.
class InterruptibleLineReader {
 public:
  enum class Outcome {
    Line,     // a line, without its line end ("\n" or "\r\n")
    End,      // the input ended (Ctrl-D at the start of a line, a closed terminal)
    Stopped,  // the stop descriptor became readable
  };

  InterruptibleLineReader(int input, int stop) : input_(input), stop_(stop) {}

  // The next line; text left at the end of input comes as a last line of its own.
  Outcome Read(std::string& line);

 private:
  bool TakeLine(std::string& line);
  // One read of what the input has; false when the stop descriptor is readable first.
  bool Fill();

  int input_;
  int stop_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace morvantel::frontend::console
