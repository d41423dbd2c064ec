#include "core/net/form_encoding.h"

namespace morvantel::core::net {
namespace {

bool StaysAsItIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string EncodeFormComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (StaysAsItIs(c)) {
      encoded += ch;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string EncodeForm(const std::vector<FormField>& fields) {
  std::string form;
  for (const FormField& field : fields) {
    if (!form.empty()) form += '&';
    form += EncodeFormComponent(field.name);
    form += '=';
    form += EncodeFormComponent(field.value);
  }
  return form;
}

HttpRequest PostForm(std::string url, const std::vector<FormField>& fields) {
  HttpRequest request = HttpRequest::Post(std::move(url), EncodeForm(fields), kFormContentType);
  for (const FormField& field : fields) {
    if (field.credential) request.MarkBodyCredential(field.name);
  }
  return request;
}

}  // namespace morvantel::core::net
