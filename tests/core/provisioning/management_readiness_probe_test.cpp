/*
 * Tests the wait for the management console: a loop that requests the loopback port until a real
 * console answers, the time runs out or the caller cancels. The tests place answers in a local
 * peer that receives real HTTP requests, while the fake clock moves with the probe's pauses and
 * not with the duration of a request, so elapsed times can be compared exactly. Results and log
 * lines are mostly compared whole, which makes wording and order part of what is fixed here. The
 * last tests leave the loop and cover how failure chains are classified and described, and the
 * text form of a result.
 */
#include "core/provisioning/management_readiness_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "common/errors/argument_error.h"
#include "common/time/fake_clock.h"
#include "core/errors/setup_exceptions.h"
#include "core/net/http_errors.h"
#include "core/net/socket_error.h"
#include "tests/support/capturing_sink.h"
#include "tests/support/fake_peer.h"
#include "tests/support/loopback_port.h"
#include "tests/support/os_errors.h"
#include "tests/support/time_scale.h"

namespace morvantel::core::provisioning {
namespace {

using morvantel::testing::CapturingSink;
using morvantel::testing::FakePeer;
using morvantel::testing::PeerAnswer;
using morvantel::testing::RecordedRequest;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// What the Application Service serves on the management port while it starts.
constexpr std::string_view kStubBody = "<p>Application service pending</p>";  // 34 characters
// The 34 is the length of kStubBody written out, so both constants have to change together.
constexpr std::string_view kStubError =
    "HTTP 200 with a 34-byte body \u2014 the port is bound but this is the pending stub, not "
    "the console.";

PeerAnswer Page(int status, std::string body) {
  return PeerAnswer{.status = status, .body = std::move(body), .content_type = "text/html"};
}
PeerAnswer Stub() {
  return Page(200, std::string(kStubBody));
}
// With 8192 characters the page is twice the 4096 at which a body counts as the console, and it
// does not contain the pending text.
PeerAnswer Console() {
  return Page(200, std::string(8192, 'c'));
}

// The pause between polls is a fixed two seconds. One follows each request that did not find the
// console, including the last one before the time runs out.
std::vector<milliseconds> Pauses(int count) {
  return std::vector<milliseconds>(static_cast<std::size_t>(count), seconds{2});
}

// The probe is built on clock_, so the clock has to be declared first. Nothing is queued at the
// start; each test supplies the answers it needs.
class ManagementReadinessProbeTest : public ::testing::Test {
 protected:
  // Builds the line written for a completed request. The figure after "bytes=" is the length in
  // characters after decoding, as the cases with two-byte letters show.
  std::string Health(int status, int bytes, std::string_view verdict) const {
    return "[health] mgmt port=" + std::to_string(peer_.port()) +
           " status=" + std::to_string(status) + " bytes=" + std::to_string(bytes) + " \u2014 " +
           std::string(verdict);
  }
  std::string StubLine() const { return Health(200, 34, "stub, still waiting"); }
  // Builds a progress line up to the dash. The port is chosen at run time and therefore cannot
  // stand in a constant.
  std::string Waiting(std::string_view rest) const {
    return "Waiting for management UI on port " + std::to_string(peer_.port()) + " - " +
           std::string(rest);
  }
  ReadinessResult Wait(milliseconds timeout, std::stop_token cancellation = {}) {
    return probe_.WaitForReadyAsync(peer_.port(), timeout, &log_, cancellation);
  }

  common::time::FakeClock clock_;
  ManagementReadinessProbe probe_{clock_};
  CapturingSink log_;
  FakePeer peer_;
};

TEST_F(ManagementReadinessProbeTest, ConsoleAtFirstRequestIsReadyAtOnce) {
  peer_.Enqueue(Console());

  // The values are, in order, the verdict, the last error, the number of attempts and the elapsed
  // time. The time is zero because success at the first request involves no pause.
  EXPECT_EQ(Wait(seconds{60}), (ReadinessResult{true, std::nullopt, 1, nanoseconds{0}}));

  EXPECT_EQ(log_.lines, std::vector<std::string>{Health(200, 8192, "console answered")});
  EXPECT_TRUE(clock_.Sleeps().empty());
  ASSERT_EQ(peer_.RequestCount(), 1u);
  const RecordedRequest request = peer_.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/");
  EXPECT_EQ(request.Header("User-Agent"), "Morvantel-Setup/1.0");
}

TEST_F(ManagementReadinessProbeTest, ConsoleAfterTwoStubsIsReadyAtTheThirdPoll) {
  peer_.Enqueue(Stub());
  peer_.Enqueue(Stub());
  peer_.Enqueue(Console());

  // Two pauses of two seconds make the four seconds. The last error is empty although two stubs
  // came before: success clears it.
  EXPECT_EQ(Wait(seconds{60}), (ReadinessResult{true, std::nullopt, 3, seconds{4}}));

  EXPECT_EQ(clock_.Sleeps(), Pauses(2));
  EXPECT_EQ(log_.lines, (std::vector<std::string>{StubLine(), StubLine(),
                                                  Health(200, 8192, "console answered")}));
  EXPECT_EQ(peer_.RequestCount(), 3u);
}

TEST_F(ManagementReadinessProbeTest, ProgressLinesComeEveryFiveSecondsAtTheEarliest) {
  // Requests start at 0, 2, 4, 6, 8, 10 and 12 s; the console answers the last one.
  for (int i = 0; i < 6; ++i) peer_.Enqueue(Stub());
  peer_.Enqueue(Console());

  // The console answers at 12 s, after six pauses.
  EXPECT_EQ(Wait(seconds{60}), (ReadinessResult{true, std::nullopt, 7, seconds{12}}));

  const std::string last = "last error: " + std::string(kStubError);
  // Whether a progress line is due is checked before a request. At 6 s the first five seconds have
  // passed and three requests are done, those at 0, 2 and 4 s. The next interval counts from that
  // line, so at 10 s only four seconds have gone by and the line comes at 12 s, with 60 - 12 = 48
  // s left.
  EXPECT_EQ(log_.lines, (std::vector<std::string>{
                            StubLine(),
                            StubLine(),
                            StubLine(),
                            Waiting("6 s elapsed, 54 s left, 3 attempt(s), " + last),
                            StubLine(),
                            StubLine(),
                            StubLine(),
                            Waiting("12 s elapsed, 48 s left, 6 attempt(s), " + last),
                            Health(200, 8192, "console answered"),
                        }));
}

TEST_F(ManagementReadinessProbeTest, StubUntilTheTimeoutEndsNotReadyWithTheStubAsLastError) {
  // Unlike a queued answer, this one is given to each request for the path, so the test need not
  // know the number beforehand.
  peer_.On("GET", "/", Stub());

  // The last request starts at 6 s, half a second before the limit; the pause after it
  // takes the probe past the limit.
  EXPECT_EQ(Wait(milliseconds{6500}),
            (ReadinessResult{false, std::string(kStubError), 4, seconds{8}}));

  EXPECT_EQ(peer_.RequestCount(), 4u);
  // The fourth pause is a full two seconds although half a second remained, which is why the
  // result reports 8 s for a limit of 6.5 s.
  EXPECT_EQ(clock_.Sleeps(), Pauses(4));
  ASSERT_EQ(log_.StartingWith("Waiting").size(), 1u);
  // The half second that is left at 6 s is written as 0 s.
  EXPECT_EQ(log_.StartingWith("Waiting")[0],
            Waiting("6 s elapsed, 0 s left, 3 attempt(s), last error: " + std::string(kStubError)));
  EXPECT_EQ(log_.StartingWith("[health]").size(), 4u);
}

// A clock whose steady time is six seconds further on at every reading after the first,
// as when the process stalls between the probe's start and its first request.
class StallAfterStartClock final : public common::time::Clock {
 public:
  std::int64_t UtcNowTicks() const override { return fake.UtcNowTicks(); }
  int LocalOffsetMinutes(std::int64_t ticks) const override {
    return fake.LocalOffsetMinutes(ticks);
  }
  void Sleep(milliseconds duration) override { fake.Sleep(duration); }
  // The reading that fixes the start is unshifted and later ones are six seconds ahead, however
  // many there are. The elapsed time is therefore six seconds without any pause.
  std::chrono::steady_clock::time_point SteadyNow() const override {
    return fake.SteadyNow() + (readings_++ == 0 ? seconds{0} : seconds{6});
  }
  common::time::FakeClock fake;

 private:
  // SteadyNow is const in the interface, so the counter must be mutable to change there.
  mutable int readings_ = 0;
};

TEST_F(ManagementReadinessProbeTest, ProgressBeforeAnyCompletedRequestSaysSo) {
  StallAfterStartClock clock;
  const ManagementReadinessProbe probe(clock);
  peer_.Enqueue(Console());

  // One attempt with six seconds elapsed: the stall is part of the measured time although the
  // probe never slept.
  EXPECT_EQ(probe.WaitForReadyAsync(peer_.port(), seconds{60}, &log_),
            (ReadinessResult{true, std::nullopt, 1, seconds{6}}));
  EXPECT_EQ(log_.lines, (std::vector<std::string>{
                            Waiting("6 s elapsed, 54 s left, 0 attempt(s), no attempt "
                                    "completed yet"),
                            Health(200, 8192, "console answered"),
                        }));
}

TEST_F(ManagementReadinessProbeTest, NoTimeLeftReturnsBeforeAnyRequest) {
  // Zero and a negative limit behave alike: the loop is left before its first pass, with a fixed
  // text as the error because there is no attempt to describe.
  for (const milliseconds timeout : {milliseconds{0}, milliseconds{-1}}) {
    SCOPED_TRACE(timeout.count());
    EXPECT_EQ(Wait(timeout),
              (ReadinessResult{false, "no connection attempt completed", 0, nanoseconds{0}}));
  }
  EXPECT_EQ(peer_.RequestCount(), 0u);
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(ManagementReadinessProbeTest, RefusedConnectionsAreRetriedUntilTheTimeout) {
  // Nothing listens on this port, so the system refuses the connection at once and no answer from
  // peer_ is involved.
  const int port = morvantel::testing::UnusedLoopbackPort();

  const ReadinessResult result = probe_.WaitForReadyAsync(port, seconds{7}, &log_);

  // A refused connection counts as an attempt. Requests start at 0, 2, 4 and 6 s, and the pause
  // after the last one leads to 8 s, past the limit of seven.
  EXPECT_EQ(result,
            (ReadinessResult{false, "ConnectionRefused (Connection refused)", 4, seconds{8}}));
  // No request completed, so only the progress line is written.
  EXPECT_EQ(log_.lines,
            std::vector<std::string>{"Waiting for management UI on port " + std::to_string(port) +
                                     " - 6 s elapsed, 1 s left, 3 attempt(s), last error: "
                                     "ConnectionRefused (Connection refused)"});
}

TEST_F(ManagementReadinessProbeTest, ARequestWithoutAnAnswerInTimeIsRetried) {
  // The second answer comes at once and must fit the limit on a slow machine too.
  const ManagementReadinessProbe probe(clock_, morvantel::testing::Scaled(milliseconds{250}));
  // The answer comes after three seconds, well beyond the limit for a single request, so the probe
  // gives up on it and polls again.
  PeerAnswer slow = Console();
  slow.delay = seconds{3};
  peer_.Enqueue(slow);
  peer_.Enqueue(Console());

  // Two attempts but one pause, hence two seconds. The real time spent waiting for the slow answer
  // does not move the fake clock.
  EXPECT_EQ(probe.WaitForReadyAsync(peer_.port(), seconds{60}, &log_),
            (ReadinessResult{true, std::nullopt, 2, seconds{2}}));
  // The unanswered request writes no line of its own.
  EXPECT_EQ(log_.lines, std::vector<std::string>{Health(200, 8192, "console answered")});
}

TEST_F(ManagementReadinessProbeTest, TimedOutRequestIsRecordedAsTheLastError) {
  // The limit is not scaled as in the test before: here it is meant to run out, and its length
  // appears in the expected text as 0.25 s.
  const ManagementReadinessProbe probe(clock_, milliseconds{250});
  PeerAnswer slow = Console();
  slow.delay = seconds{3};
  peer_.On("GET", "/", slow);

  // One request fits into the limit of one second, because the pause after it already takes the
  // clock to 2 s.
  EXPECT_EQ(
      probe.WaitForReadyAsync(peer_.port(), seconds{1}, &log_),
      (ReadinessResult{false, "no answer within the 0.25 s per-request timeout", 1, seconds{2}}));
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_EQ(clock_.Sleeps(), Pauses(1));
}

// The status and the body decide together: only a successful answer that is large and is
// not the placeholder is the console. An error status is never "ready", however large its
// page: a failing console says nothing about a working one.
TEST_F(ManagementReadinessProbeTest, StatusAndBodyDecideWhatCountsAsTheConsole) {
  enum class Verdict { Console, Stub, ErrorStatus };
  struct Case {
    const char* name;
    PeerAnswer answer;
    Verdict verdict;
    // The length the probe is expected to report, which differs from the number of bytes sent in
    // the cases with two-byte letters or a byte-order mark.
    int characters;
  };
  const std::string bom = "\xEF\xBB\xBF";
  std::string pending_in_capitals(10'000, 'x');
  // The text replaces exactly as many characters as it has, 27, so the page stays at 10,000. It is
  // long enough for a console, and only the pending text, matched regardless of case, makes it a
  // stub.
  pending_in_capitals.replace(5000, 27, "APPLICATION SERVICE PENDING");
  std::string e_acute_4095;
  for (int i = 0; i < 4095; ++i) e_acute_4095 += "\u00E9";
  // The boundary lies between 4095 and 4096 characters. The byte-order mark would lift 4095
  // letters to 4096 if it were counted. An empty 204 is a stub and not an error status, because
  // its status reports success.
  const std::vector<Case> cases = {
      {"one character short", Page(200, std::string(4095, 'a')), Verdict::Stub, 4095},
      {"just long enough", Page(200, std::string(4096, 'a')), Verdict::Console, 4096},
      {"pending text in capitals", Page(200, pending_in_capitals), Verdict::Stub, 10'000},
      {"large error page", Page(500, std::string(6000, 'e')), Verdict::ErrorStatus, 6000},
      {"large proxy error page", Page(502, std::string(9000, 'p')), Verdict::ErrorStatus, 9000},
      {"small error page", Page(503, "Service Unavailable"), Verdict::ErrorStatus, 19},
      {"no body", Page(204, ""), Verdict::Stub, 0},
      // Characters, not bytes: 8190 bytes of two-byte characters are still too short.
      {"two-byte characters, one short", Page(200, e_acute_4095), Verdict::Stub, 4095},
      {"two-byte characters, long enough", Page(200, e_acute_4095 + "\u00E9"), Verdict::Console,
       4096},
      {"byte-order mark not counted", Page(200, bom + std::string(4095, 'a')), Verdict::Stub, 4095},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log of its own for each case, so that the comparison below sees the single line of this
    // request.
    CapturingSink log;
    peer_.Enqueue(c.answer);

    // With a limit of one second and a pause of two, a case that is not the console ends after one
    // request. Each case therefore uses up exactly its own answer and leaves none for the next.
    const ReadinessResult result = probe_.WaitForReadyAsync(peer_.port(), milliseconds{1000}, &log);

    const std::string status = std::to_string(c.answer.status);
    const std::string bytes = std::to_string(c.characters);
    EXPECT_EQ(result.Ready, c.verdict == Verdict::Console);
    EXPECT_EQ(result.Attempts, 1);
    switch (c.verdict) {
      case Verdict::Console:
        EXPECT_EQ(result.LastError, std::nullopt);
        EXPECT_EQ(log.lines, std::vector<std::string>{
                                 Health(c.answer.status, c.characters, "console answered")});
        break;
      case Verdict::Stub:
        EXPECT_EQ(result.LastError,
                  "HTTP " + status + " with a " + bytes +
                      "-byte body \u2014 the port is bound but this is the pending stub, not "
                      "the console.");
        EXPECT_EQ(log.lines, std::vector<std::string>{
                                 Health(c.answer.status, c.characters, "stub, still waiting")});
        break;
      case Verdict::ErrorStatus:
        EXPECT_EQ(result.LastError,
                  "HTTP " + status + " with a " + bytes +
                      "-byte body \u2014 the port answers with an error status, not the "
                      "console.");
        EXPECT_EQ(log.lines, std::vector<std::string>{Health(c.answer.status, c.characters,
                                                             "error status, still waiting")});
        break;
    }
  }
}

TEST_F(ManagementReadinessProbeTest, ABrokenAnswerEndsTheProbeWithItsError) {
  PeerAnswer broken = Console();
  // The connection is cut after 100 of the 8192 bytes, so the headers have arrived but the body is
  // incomplete.
  broken.drop_after_body_bytes = 100;
  peer_.Enqueue(broken);

  try {
    Wait(seconds{60});
    FAIL() << "a broken answer gave a result";
  } catch (const net::HttpTransportError&) {
    // A refused connection is retried, but this failure has no socket error in its chain and must
    // leave the probe as an exception. The check runs inside the handler because current_exception
    // is empty outside it.
    EXPECT_FALSE(ManagementReadinessProbe::IsConnectFailure(std::current_exception()));
  }
  EXPECT_EQ(peer_.RequestCount(), 1u);
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_TRUE(clock_.Sleeps().empty());
}

TEST_F(ManagementReadinessProbeTest, CancellationBeforeTheFirstRequestSendsNothing) {
  std::stop_source source;
  // The stop is requested before the wait begins, so the token is already set when the probe first
  // looks at it.
  source.request_stop();

  EXPECT_THROW(Wait(seconds{60}, source.get_token()), net::HttpCancelledError);
  EXPECT_EQ(peer_.RequestCount(), 0u);
}

// Stops the wait as soon as the first answer has been judged, before the pause after it.
class StopAfterFirstLine final : public logging::ProgressSink {
 public:
  // The probe calls this while it reports the judged answer. The line is stored first and the stop
  // requested afterwards, so the next thing to notice it is the pause.
  void Report(std::string_view line) override {
    lines.emplace_back(line);
    source.request_stop();
  }
  std::stop_source source;
  std::vector<std::string> lines;
};

TEST_F(ManagementReadinessProbeTest, CancellationAfterAStubEndsThePause) {
  peer_.On("GET", "/", Stub());
  StopAfterFirstLine log;

  try {
    probe_.WaitForReadyAsync(peer_.port(), seconds{60}, &log, log.source.get_token());
    FAIL() << "a cancelled wait gave a result";
  } catch (const net::HttpCancelledError& error) {
    // The message speaks of the wait and not of a request, as no request was under way when the
    // stop came.
    EXPECT_STREQ(error.what(), "The wait for the management UI was cancelled.");
  }
  EXPECT_EQ(peer_.RequestCount(), 1u);
  EXPECT_EQ(log.lines, std::vector<std::string>{StubLine()});
}

TEST_F(ManagementReadinessProbeTest, CancellationDuringARequestIsNotATimeOut) {
  std::stop_source source;
  // The stop is requested from within the peer's handler, which proves that the request has
  // arrived. The late answer then keeps it open long enough for the cancellation to be what ends
  // it.
  peer_.On("GET", "/", [&](const RecordedRequest&) {
    source.request_stop();
    PeerAnswer late = Console();
    late.delay = seconds{3};
    return late;
  });

  // Were the aborted request taken for a time-out, the probe would record it and poll again
  // instead of throwing.
  EXPECT_THROW(Wait(seconds{60}, source.get_token()), net::HttpCancelledError);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(ManagementReadinessProbeTest, APortOutsideOneTo65535IsRefused) {
  // These lie just outside the range on both sides, plus a negative number.
  for (const int port : {0, -1, 65536}) {
    SCOPED_TRACE(port);
    try {
      probe_.WaitForReadyAsync(port, seconds{60}, &log_);
      FAIL() << "the port was accepted";
    } catch (const common::errors::ArgumentOutOfRangeError& error) {
      EXPECT_EQ(error.ParamName(), "port");
      EXPECT_STREQ(error.what(),
                   "Specified argument was out of the range of valid values. (Parameter "
                   "'port')");
    }
  }
  // The two ends of the range are accepted. With no time left the call returns before sending
  // anything, so nothing needs to listen there; the log is left out as well.
  for (const int port : {1, 65535}) {
    EXPECT_FALSE(probe_.WaitForReadyAsync(port, seconds{0}).Ready);
  }
}

TEST(ManagementReadinessProbeUrlTest, ProbesTheLoopbackAddressOnly) {
  // The numeric address avoids a name lookup, which could lead to another address.
  EXPECT_EQ(ManagementReadinessProbe::ProbeUrl(5007), "http://127.0.0.1:5007/");
}

// Failure chains as the HTTP client builds them, one level per std::throw_with_nested.
template <typename Outer, typename Inner>
std::exception_ptr Chain(Outer outer, Inner inner) {
  // The inner exception has to be in flight when the outer one is thrown, since throw_with_nested
  // attaches whatever is being handled at that moment. The returned pointer refers to the outer
  // one, with the inner reachable through it.
  try {
    try {
      throw inner;
    } catch (...) {
      std::throw_with_nested(outer);
    }
  } catch (...) {
    return std::current_exception();
  }
}

template <typename Failure>
std::exception_ptr Alone(Failure failure) {
  // The failure is not thrown while another is handled, so the chain consists of this one level.
  return std::make_exception_ptr(failure);
}

TEST(ManagementReadinessProbeErrorTest, SocketErrorsAnywhereInTheChainAreConnectFailures) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool connect_failure;
    std::string description;
  };
  // The numbers and their texts depend on the operating system, so both are looked up instead of
  // being written into the cases.
  const morvantel::testing::SocketErrorNumbers& socket = morvantel::testing::SocketErrors();
  using morvantel::testing::SocketErrorText;
  // Two separate rules are tested. A socket error at any level makes the chain a connect failure,
  // while the description comes from the innermost level. The case with "torn" separates them: the
  // socket error is the outer one, so the flag is true, yet the text is that of the runtime_error.
  // The installation failure carries its cause as a constructor argument, and the walk must follow
  // that as well. Messages lose surrounding blanks and line ends, and type names appear without
  // their namespace.
  const std::vector<Case> cases = {
      {"socket error alone", Alone(net::SocketError(socket.connection_refused)), true,
       "ConnectionRefused (" + SocketErrorText(socket.connection_refused) + ")"},
      {"transport error over a reset",
       Chain(net::HttpTransportError("Recv failure"), net::SocketError(socket.connection_reset)),
       true, "ConnectionReset (" + SocketErrorText(socket.connection_reset) + ")"},
      {"install failure over a transport error over a socket error",
       Alone(errors::InstallationAbortedException(
           6, "x", Chain(net::HttpTransportError("y"), net::SocketError(socket.host_unreachable)))),
       true, "HostUnreachable (" + SocketErrorText(socket.host_unreachable) + ")"},
      {"innermost is not the socket error",
       Chain(net::SocketError(socket.connection_reset), std::runtime_error(" torn ")), true,
       "runtime_error: torn"},
      {"transport error without a socket error",
       Alone(net::HttpTransportError("  The server ended the exchange.\r\n")), false,
       "HttpTransportError: The server ended the exchange."},
      {"time-out", Alone(net::HttpTimeoutError("Operation timed out")), false,
       "HttpTimeoutError: Operation timed out"},
      {"innermost of a chain without socket errors",
       Chain(net::HttpTransportError("outer"), std::logic_error("inner")), false,
       "logic_error: inner"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ManagementReadinessProbe::IsConnectFailure(c.error), c.connect_failure);
    EXPECT_EQ(ManagementReadinessProbe::Describe(c.error), c.description);
  }
}

TEST(ReadinessResultTest, TextFormListsEveryMemberByName) {
  // 6250 ms is six seconds and a quarter, and the fraction is written with seven digits. A present
  // error stands in quotes.
  EXPECT_EQ(ToString(ReadinessResult{false, "HTTP 200", 3, milliseconds{6250}}),
            "ReadinessResult { Ready = false, LastError = \"HTTP 200\", Attempts = 3, "
            "Elapsed = 00:00:06.2500000 }");
  // 3725 s is one hour, two minutes and five seconds. Without a fraction the decimal part is left
  // out, and a missing error is written as null without quotes.
  EXPECT_EQ(ToString(ReadinessResult{true, std::nullopt, 1, seconds{3725}}),
            "ReadinessResult { Ready = true, LastError = null, Attempts = 1, "
            "Elapsed = 01:02:05 }");
}

}  // namespace
}  // namespace morvantel::core::provisioning
