/*
 * Feeds hand-built spans to EncodeExportTraceServiceRequest and checks the bytes it returns by
 * reading them back by field number alone. DecodeRawProtobuf turns the bytes into numbered text,
 * and ParseDecodedRaw turns that text into a tree of RawField nodes, which the tests walk with One
 * and All. Names never enter into it, so a value under a wrong number shows up as a difference.
 * The first test compares the whole text; the later ones look at single branches: absent fields,
 * status codes, attribute kinds and the grouping of spans.
 */
#include "core/telemetry/otlp_trace_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/telemetry/otlp_test_support.h"

namespace morvantel::core::telemetry {
namespace {

using morvantel::testing::DecodeRawProtobuf;
using morvantel::testing::ParseDecodedRaw;
using morvantel::testing::RawField;

// The parameter is an array of N + 1 characters because a string literal carries a terminating
// zero, which the loop leaves behind. IdFromText<8>("ABCDEFGH") takes an array of 9 and copies 8.
// A literal of another length does not compile, so an id can't be cut or padded by accident.
template <std::size_t N>
std::array<std::uint8_t, N> IdFromText(const char (&text)[N + 1]) {
  std::array<std::uint8_t, N> id{};
  for (std::size_t i = 0; i < N; ++i) id[i] = static_cast<std::uint8_t>(text[i]);
  return id;
}

// Each call builds a new Resource, so two calls give equal content behind different pointers.
// service.name has to stay first, because FirstResourceValue reads the first attribute and the
// full-text test spells out this order.
std::shared_ptr<const Resource> ServiceResource() {
  return std::make_shared<const Resource>(Resource{{
      {"service.name", std::string("Morvantel.Setup")},
      {"deployment.environment", std::string("install")},
  }});
}

// Leaves parent id, attributes and status as SpanData sets them by default; the root span test
// relies on that, and the parameterized tests overwrite just the field they are about. Each span
// made here has the same two ids, so tests with several spans must tell them apart by name.
SpanData MinimalSpan(std::string name, std::shared_ptr<const Resource> resource,
                     InstrumentationScope scope) {
  SpanData span;
  span.resource = std::move(resource);
  span.scope = std::move(scope);
  span.trace_id = IdFromText<16>("0123456789abcdef");
  span.span_id = IdFromText<8>("ABCDEFGH");
  span.name = std::move(name);
  span.kind = SpanKind::kInternal;
  span.start_time_unix_nano = 1'700'000'000'000'000'000;
  span.end_time_unix_nano = 1'700'000'001'500'000'000;
  return span;
}

// The protocol's field numbers, as the collector reads them: request 1 = resource_spans;
// ResourceSpans 1 = resource, 2 = scope_spans; ScopeSpans 1 = scope, 2 = spans; Span 1
// trace_id, 2 span_id, 4 parent_span_id, 5 name, 6 kind, 7/8 start/end (fixed64), 9
// attributes, 15 status {2 message, 3 code}; KeyValue 1 key, 2 AnyValue {1 string, 2 bool,
// 3 int, 4 double}.
TEST(TelemetryOtlpEncoderTest, FullSpanDecodesFieldByField) {
  SpanData span;
  span.resource = ServiceResource();
  span.scope = {"Morvantel.Setup", "1.0.0"};
  span.trace_id = IdFromText<16>("0123456789abcdef");
  span.span_id = IdFromText<8>("ABCDEFGH");
  span.parent_span_id = IdFromText<8>("parentid");
  span.name = "install";
  span.kind = SpanKind::kClient;
  // The eight bytes of the start time all differ, so a wrong byte order would show in the decoded
  // text. The end time differs from it in the last byte alone (0x99 against 0x88), which is enough
  // to reveal the two being swapped.
  span.start_time_unix_nano = 0x1122334455667788;
  span.end_time_unix_nano = 0x1122334455667799;
  // One attribute for each of the four value kinds. They are expected back in this order, each as
  // its own field 9 entry; 0.5 reads as 0x3fe0000000000000, its IEEE 754 bit pattern.
  span.attributes = {
      {"text", std::string("value")}, {"flag", true}, {"count", std::int64_t{42}}, {"ratio", 0.5}};
  span.status = {StatusCode::kError, "port in use"};
  const std::vector<SpanData> spans = {span};

  // The comparison takes in the whole request, so an extra field, a missing one or a changed order
  // fails too. In the expected text kClient is kind 3 and kError is code 2.
  EXPECT_EQ(DecodeRawProtobuf(EncodeExportTraceServiceRequest(spans)),
            R"(1 {
  1 {
    1 {
      1: "service.name"
      2 {
        1: "Morvantel.Setup"
      }
    }
    1 {
      1: "deployment.environment"
      2 {
        1: "install"
      }
    }
  }
  2 {
    1 {
      1: "Morvantel.Setup"
      2: "1.0.0"
    }
    2 {
      1: "0123456789abcdef"
      2: "ABCDEFGH"
      4: "parentid"
      5: "install"
      6: 3
      7: 0x1122334455667788
      8: 0x1122334455667799
      9 {
        1: "text"
        2 {
          1: "value"
        }
      }
      9 {
        1: "flag"
        2 {
          2: 1
        }
      }
      9 {
        1: "count"
        2 {
          3: 42
        }
      }
      9 {
        1: "ratio"
        2 {
          4: 0x3fe0000000000000
        }
      }
      15 {
        2: "port in use"
        3: 2
      }
    }
  }
}
)");
}

// A root span with no status has neither a parent id nor a status on the wire; a collector
// reads their absence as "root" and "unset".
TEST(TelemetryOtlpEncoderTest, RootSpanWithUnsetStatusLeavesThoseFieldsOut) {
  // The scope has a name but an empty version, so one span covers three omissions: version, parent
  // id and status.
  const std::vector<SpanData> spans = {MinimalSpan("root", ServiceResource(), {"s", ""})};

  const RawField root = ParseDecodedRaw(DecodeRawProtobuf(EncodeExportTraceServiceRequest(spans)));
  const RawField& scope_spans = root.One(1).One(2);
  const RawField& span = scope_spans.One(2);

  EXPECT_EQ(scope_spans.One(1).One(1).Text(), "s");
  EXPECT_TRUE(scope_spans.One(1).All(2).empty()) << "an empty version is left out";
  EXPECT_TRUE(span.All(4).empty());
  EXPECT_TRUE(span.All(15).empty());
  EXPECT_EQ(span.One(5).Text(), "root");
  EXPECT_EQ(span.One(6).value, "1");
  // 1.7e18 and 1.7e18 + 1.5e9 nanoseconds, little-endian fixed64 read back by the tool.
  EXPECT_EQ(span.One(7).value, "0x17979cfe362a0000");
  // The two times differ by 0x59682f00, which is 1'500'000'000, the 1.5 seconds that MinimalSpan
  // puts between start and end.
  EXPECT_EQ(span.One(8).value, "0x17979cfe8f922f00");
}

// The expected fields are lists so that absence can be stated: {} means the field is not on the
// wire, while {"2"} means it is there once with that value. A plain string could not tell an
// absent message from an empty one.
struct SpanStatusCase {
  const char* name;
  SpanStatus status;
  // Fields 2 (message) and 3 (code) of the decoded status.
  std::vector<std::string> message;
  std::vector<std::string> code;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
  // where it would otherwise dump the struct's bytes.
  friend void PrintTo(const SpanStatusCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryOtlpStatusTest : public ::testing::TestWithParam<SpanStatusCase> {};

TEST_P(TelemetryOtlpStatusTest, StatusCarriesTheProtocolsCodeNumbers) {
  SpanData span = MinimalSpan("s", ServiceResource(), {"s", ""});
  span.status = GetParam().status;
  const std::vector<SpanData> spans = {span};

  const RawField root = ParseDecodedRaw(DecodeRawProtobuf(EncodeExportTraceServiceRequest(spans)));
  // Down from the request: resource group, scope group, span, then its status in field 15.
  const RawField& status = root.One(1).One(2).One(2).One(15);

  std::vector<std::string> message, code;
  // All rather than One, since the message may rightly be absent; the list then stays empty and is
  // compared as such.
  for (const RawField* f : status.All(2)) message.push_back(f->Text());
  for (const RawField* f : status.All(3)) code.push_back(f->value);
  EXPECT_EQ(message, GetParam().message);
  EXPECT_EQ(code, GetParam().code);
}

// An error without a message still sends its status with code 2; just the message field drops out.
// The names serve as test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Codes, TelemetryOtlpStatusTest,
    ::testing::Values(SpanStatusCase{"Ok", {StatusCode::kOk, ""}, {}, {"1"}},
                      SpanStatusCase{"Error", {StatusCode::kError, "boom"}, {"boom"}, {"2"}},
                      SpanStatusCase{"ErrorWithoutMessage", {StatusCode::kError, ""}, {}, {"2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected text joins field number and value, so a single comparison checks both the kind and
// the content: "2: 0" is false sent as a bool, "3: 0" is the integer zero.
struct AnyValueCase {
  const char* name;
  AttributeValue value;
  // The one line inside the decoded AnyValue.
  std::string decoded;

  friend void PrintTo(const AnyValueCase& c, std::ostream* out) { *out << c.name; }
};

class TelemetryOtlpAnyValueTest : public ::testing::TestWithParam<AnyValueCase> {};

// A value at its kind's default is still sent: the AnyValue is a oneof, and a missing
// member would tell the collector "no value" instead of false, 0 or "".
TEST_P(TelemetryOtlpAnyValueTest, EachKindTakesItsOwnFieldEvenAtItsDefault) {
  SpanData span = MinimalSpan("s", ServiceResource(), {"s", ""});
  span.attributes = {{"k", GetParam().value}};
  const std::vector<SpanData> spans = {span};

  const RawField root = ParseDecodedRaw(DecodeRawProtobuf(EncodeExportTraceServiceRequest(spans)));
  const RawField& key_value = root.One(1).One(2).One(2).One(9);
  ASSERT_EQ(key_value.One(1).Text(), "k");
  const RawField& any_value = key_value.One(2);
  // Exactly one member must be set. The assertion also keeps front() below from being called on an
  // empty list.
  ASSERT_EQ(any_value.fields.size(), 1u);
  const RawField& member = any_value.fields.front();
  // value is the text as decoded, with quotes and escapes, unlike what Text() returns. The single
  // backslash of C:\Morvantel therefore appears doubled in the expected string.
  EXPECT_EQ(std::to_string(member.number) + ": " + member.value, GetParam().decoded);
}

// For -2.5, which is -1.25 times 2, the sign bit is 1, the exponent field 0x400 and the fraction
// 0.25, which together read 0xc004000000000000.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TelemetryOtlpAnyValueTest,
    ::testing::Values(AnyValueCase{"EmptyText", std::string(), R"(1: "")"},
                      AnyValueCase{"Text", std::string("C:\\Morvantel"), R"(1: "C:\\Morvantel")"},
                      AnyValueCase{"False", false, "2: 0"}, AnyValueCase{"True", true, "2: 1"},
                      AnyValueCase{"Zero", std::int64_t{0}, "3: 0"},
                      AnyValueCase{"LargestInt", std::numeric_limits<std::int64_t>::max(),
                                   "3: 9223372036854775807"},
                      // int64 is sent as its two's complement in ten varint bytes; the tool prints
                      // the unsigned reading.
                      AnyValueCase{"MinusOne", std::int64_t{-1}, "3: 18446744073709551615"},
                      AnyValueCase{"DoubleZero", 0.0, "4: 0x0000000000000000"},
                      AnyValueCase{"NegativeDouble", -2.5, "4: 0xc004000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The value of the resource's first attribute, service.name in these tests.
std::string FirstResourceValue(const RawField& resource_spans) {
  // Goes through resource (1) to its attributes (1), then value (2) and string (1). A resource
  // without attributes gives an empty string instead of a front() on an empty list.
  const auto attributes = resource_spans.One(1).All(1);
  return attributes.empty() ? std::string() : attributes.front()->One(2).One(1).Text();
}

// Keeps the order on the wire, so comparing the result also checks the order of spans within a
// scope.
std::vector<std::string> SpanNames(const RawField& scope_spans) {
  std::vector<std::string> names;
  for (const RawField* span : scope_spans.All(2)) names.push_back(span->One(5).Text());
  return names;
}

// Spans a and d share resource and scope but are separated by b and c. The expected result is [a,
// d] and [b] under the first resource and [c] under the second, so a later span must rejoin its
// earlier group rather than open a new one.
TEST(TelemetryOtlpEncoderTest, SpansAreGroupedByResourceThenScopeInFirstSeenOrder) {
  // a, b and d hold the same Resource object, so this test does not settle how equal resources in
  // separate objects are grouped.
  const auto installer = ServiceResource();
  const auto other =
      std::make_shared<const Resource>(Resource{{{"service.name", std::string("Other")}}});
  // This scope is used under both resources: c must not join a and d, because scopes are grouped
  // within their resource.
  const InstrumentationScope setup{"Morvantel.Setup", "1.0.0"};
  const InstrumentationScope net{"Morvantel.Net", "2.0"};
  const std::vector<SpanData> spans = {
      MinimalSpan("a", installer, setup),
      MinimalSpan("b", installer, net),
      MinimalSpan("c", other, setup),
      MinimalSpan("d", installer, setup),
  };

  const RawField root = ParseDecodedRaw(DecodeRawProtobuf(EncodeExportTraceServiceRequest(spans)));
  const auto resource_spans = root.All(1);
  ASSERT_EQ(resource_spans.size(), 2u);

  const RawField& first = *resource_spans[0];
  EXPECT_EQ(FirstResourceValue(first), "Morvantel.Setup");
  const auto first_scopes = first.All(2);
  ASSERT_EQ(first_scopes.size(), 2u);
  EXPECT_EQ(first_scopes[0]->One(1).One(1).Text(), "Morvantel.Setup");
  EXPECT_EQ(SpanNames(*first_scopes[0]), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(first_scopes[1]->One(1).One(1).Text(), "Morvantel.Net");
  EXPECT_EQ(first_scopes[1]->One(1).One(2).Text(), "2.0");
  EXPECT_EQ(SpanNames(*first_scopes[1]), (std::vector<std::string>{"b"}));

  const RawField& second = *resource_spans[1];
  EXPECT_EQ(FirstResourceValue(second), "Other");
  EXPECT_EQ(SpanNames(second.One(2)), (std::vector<std::string>{"c"}));
}

// A protobuf message with no fields set takes zero bytes, so the empty string is itself a valid
// request.
TEST(TelemetryOtlpEncoderTest, NoSpansGiveAnEmptyRequest) {
  EXPECT_EQ(EncodeExportTraceServiceRequest({}), "");
}

}  // namespace
}  // namespace morvantel::core::telemetry
