// The headers nearly every test source includes, compiled once for all of them: GoogleTest,
// GoogleMock and the standard library the tests and their fixtures use. Only outside headers
// belong here; a project header in it would rebuild every test whenever it changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
