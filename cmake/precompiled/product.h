// The standard headers the product's public headers include throughout, compiled once for
// every product library. Only outside headers belong here; a project header in it would
// rebuild the whole product whenever it changes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>
