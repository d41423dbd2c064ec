#pragma once

#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/text/unicode_text.h"

namespace morvantel::core::store {

// The steps of one application's install, as a failure names them.
inline constexpr std::string_view kInstallRequestStep = "install-request";
inline constexpr std::string_view kPackageDownloadStep = "package-download";
inline constexpr std::string_view kVerifySignatureStep = "verify-signature";
inline constexpr std::string_view kVerifyChecksumsStep = "verify-checksums";
inline constexpr std::string_view kVerifyVersionStep = "verify-version";
inline constexpr std::string_view kExtractStep = "extract";
inline constexpr std::string_view kInstanceJsonStep = "instance-json";
inline constexpr std::string_view kSettingsXmlStep = "settings-xml";

// One step of installing a store application failed. The step names the part of the work
// (one of the step names above) so the run can say where an app stopped. The message quotes
// what the store and its package said (labels, entry names, the store's own messages), so
// it is kept as an operator's text is shown: no control character of it acts on a terminal.
class StoreAppInstallStepException : public std::runtime_error {
 public:
  StoreAppInstallStepException(std::string_view step, std::string_view message)
      : std::runtime_error(common::text::EscapeControlCharacters(message)), step_(step) {}

  const std::string& Step() const { return step_; }

 private:
  std::string step_;
};

// The caller's cancellation ended a base-app install between two of its steps.
class StoreAppInstallCancelledError : public std::runtime_error {
 public:
  StoreAppInstallCancelledError() : std::runtime_error("The base-app install was cancelled.") {}
};

// Ends the base-app install between two of its steps once the caller cancelled it.
inline void ThrowIfCancelled(const std::stop_token& cancellation) {
  if (cancellation.stop_requested()) throw StoreAppInstallCancelledError();
}

}  // namespace morvantel::core::store
