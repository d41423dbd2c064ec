#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvantel::common::text {

// A copy of the text that outlives what it viewed; nothing for nothing.
std::optional<std::string> OwnedCopy(std::optional<std::string_view> text);

// The local part of an XML element or attribute name: what follows the prefix and its
// colon ("Setting" of "x:Setting"), the whole name when it has no prefix.
std::string_view XmlLocalName(std::string_view qualified_name);

}  // namespace morvantel::common::text
