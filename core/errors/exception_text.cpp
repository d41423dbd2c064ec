#include "core/errors/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/errors/setup_exceptions.h"

namespace morvantel::core::errors {

namespace {

// A chain of inner failures longer than this is cut: a cycle of exception_ptrs is not
// possible, but a runaway chain must not grow a log line without bound.
constexpr int kMaxInnerDepth = 16;

std::string Demangle(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

}  // namespace

std::exception_ptr InnerFailure(const std::exception& failure) {
  if (const auto* aborted = dynamic_cast<const InstallationAbortedException*>(&failure)) {
    return aborted->InnerException();
  }
  if (const auto* session = dynamic_cast<const SessionCorruptException*>(&failure)) {
    return session->InnerException();
  }
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&failure)) {
    return nested->nested_ptr();
  }
  return nullptr;
}

std::string FailureTypeName(const std::exception& failure) {
  return Demangle(&typeid(failure));
}

namespace {

// Appends "Type: message" of one failure and returns its inner failure.
std::exception_ptr AppendOne(std::string& text, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    text += Demangle(&typeid(caught));
    text += ": ";
    text += caught.what();
    return InnerFailure(caught);
  } catch (...) {
    text += Demangle(abi::__cxa_current_exception_type());
    return nullptr;
  }
}

}  // namespace

std::string ExceptionMessage(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return {};
  }
}

std::string ExceptionFullText(const std::exception_ptr& failure) {
  std::string text;
  std::exception_ptr current = failure;
  for (int depth = 0; current && depth <= kMaxInnerDepth; ++depth) {
    if (depth > 0) text += " ---> ";
    current = AppendOne(text, current);
  }
  return text;
}

}  // namespace morvantel::core::errors
