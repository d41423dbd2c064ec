#include "tests/support/time_scale.h"

#include <cstdlib>
#include <string>

#ifndef MORVANTEL_DEFAULT_TEST_TIME_SCALE
#define MORVANTEL_DEFAULT_TEST_TIME_SCALE 1
#endif

namespace morvantel::testing {

namespace {

double FromEnvironment() {
  const char* text = std::getenv("MORVANTEL_TEST_TIME_SCALE");
  if (text == nullptr || *text == '\0') return MORVANTEL_DEFAULT_TEST_TIME_SCALE;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // A scale below 1 would shorten limits that the plain build already needs.
  if (end == text || *end != '\0' || !(value >= 1.0)) return MORVANTEL_DEFAULT_TEST_TIME_SCALE;
  return value;
}

}  // namespace

double TimeScale() {
  static const double scale = FromEnvironment();
  return scale;
}

}  // namespace morvantel::testing
