#pragma once

#include <exception>
#include <string>

namespace morvantel::core::errors {

// The message of a failure: what() of a std::exception, the empty text for anything else
// that was thrown (and for no failure at all).
std::string ExceptionMessage(const std::exception_ptr& failure);

// The full text of a failure for the setup log: its type and message, then each inner
// failure behind " ---> ", e.g.
//   morvantel::core::errors::InstallationAbortedException: SETUP-E006: x ---> std::runtime_error: y
// Inner failures are those the setup exceptions carry and those nested with
// std::throw_with_nested. C++ keeps no stack trace of a thrown exception, so none is part
// of the text.
std::string ExceptionFullText(const std::exception_ptr& failure);

// The inner failure of one failure, as ExceptionFullText follows it; null when it has none.
std::exception_ptr InnerFailure(const std::exception& failure);

// The type name of a failure as ExceptionFullText writes it, namespaces included
// ("morvantel::core::net::HttpTransportError").
std::string FailureTypeName(const std::exception& failure);

}  // namespace morvantel::core::errors
