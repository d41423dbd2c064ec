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

// The first child element of an XML node whose local name is the given one, whatever its
// prefix; an empty node when there is none. Written over the XML reader's node type
// (pugi::xml_node), so that this header needs none of the reader's own.
template <class XmlNode>
XmlNode FirstChildElement(const XmlNode& parent, std::string_view local_name) {
  for (const XmlNode& child : parent.children()) {
    if (child.type() == decltype(child.type())::node_element &&
        XmlLocalName(child.name()) == local_name) {
      return child;
    }
  }
  return XmlNode();
}

}  // namespace morvantel::common::text
