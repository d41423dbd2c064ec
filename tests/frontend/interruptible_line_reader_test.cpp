// The terminal's answers, read so that a stop request ends the wait for one.
#include "frontend/console/interruptible_line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

namespace morvantel::frontend::console {
namespace {

using Outcome = InterruptibleLineReader::Outcome;

// Two pipes: the operator's input and the stop request.
class InterruptibleLineReaderTest : public ::testing::Test {
 protected:
  // The reader gets only the read ends, index 0. The test keeps the write ends, index 1, to play
  // the operator and the source of the stop.
  InterruptibleLineReaderTest() {
    EXPECT_EQ(::pipe(input_), 0);
    EXPECT_EQ(::pipe(stop_), 0);
    reader_.emplace(input_[0], stop_[0]);
  }
  ~InterruptibleLineReaderTest() override {
    for (int fd : {input_[0], input_[1], stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Type(const std::string& text) {
    ASSERT_EQ(::write(input_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Closing the only write end is what makes the reader see end of input. The -1 keeps the
  // destructor from closing the same descriptor again.
  void EndInput() {
    ::close(input_[1]);
    input_[1] = -1;
  }
  void RequestStop() { ASSERT_EQ(::write(stop_[1], "x", 1), 1); }

  int input_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::optional<InterruptibleLineReader> reader_;
};

// Both line endings are stripped, and "third" counts as a line though no newline follows it. The
// end is reported only after that, and again on each further read.
TEST_F(InterruptibleLineReaderTest, LinesTypedAheadAreKeptAndTheLastOneComesAtTheEnd) {
  Type("first\r\nsecond\nthird");
  EndInput();
  std::string line;
  EXPECT_EQ(reader_->Read(line), Outcome::Line);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(reader_->Read(line), Outcome::Line);
  EXPECT_EQ(line, "second");
  EXPECT_EQ(reader_->Read(line), Outcome::Line);
  EXPECT_EQ(line, "third");
  EXPECT_EQ(reader_->Read(line), Outcome::End);
  EXPECT_EQ(reader_->Read(line), Outcome::End);
}

TEST_F(InterruptibleLineReaderTest, AStopRequestEndsTheWaitForAnAnswer) {
  // The byte may arrive before or after Read starts to wait, and both orders must give Stopped.
  std::thread request([this] { RequestStop(); });
  std::string line;
  EXPECT_EQ(reader_->Read(line), Outcome::Stopped);
  request.join();
  // And every later wait, an answer that comes with it or not.
  Type("late\n");
  // Input and stop are both ready here, and the stop wins.
  EXPECT_EQ(reader_->Read(line), Outcome::Stopped);
}

TEST_F(InterruptibleLineReaderTest, AnEmptyLineIsAnAnswerAndNotTheEnd) {
  Type("\n");
  // Starts non-empty, so the check below proves that Read cleared it.
  std::string line = "x";
  EXPECT_EQ(reader_->Read(line), Outcome::Line);
  EXPECT_EQ(line, "");
  EndInput();
  EXPECT_EQ(reader_->Read(line), Outcome::End);
}

}  // namespace
}  // namespace morvantel::frontend::console
