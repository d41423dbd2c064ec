#include "common/text/text_views.h"

namespace morvantel::common::text {

std::optional<std::string> OwnedCopy(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::string_view XmlLocalName(std::string_view qualified_name) {
  const std::size_t colon = qualified_name.rfind(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

}  // namespace morvantel::common::text
