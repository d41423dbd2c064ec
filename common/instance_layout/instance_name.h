#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/errors/parsed.h"

namespace morvantel::common::instance_layout {

// The role keys of an instance's Windows services, IIS site and application pool.
namespace service_roles {
inline constexpr std::string_view kApplicationService = "ApplicationService";
inline constexpr std::string_view kWorkflowService = "WorkflowService";
// The web portal's service name and its IIS site name.
inline constexpr std::string_view kWebPortal = "WebPortal";
// The web portal's IIS application pool.
inline constexpr std::string_view kWebPortalPool = "WebPortalPool";
inline constexpr std::string_view kUpdateService = "UpdateService";
}  // namespace service_roles

// The install's rule for the name an instance is known by, and the names scoped to it.
// Texts are UTF-8; lengths are counted as Windows counts them, in UTF-16 units.

// The letters (Lu, Ll, Lt, Lm, Lo) and decimal digits (Nd) of the text, in order;
// everything else is dropped. Windows judges a name unit by unit, so a character outside
// the Basic Multilingual Plane (two UTF-16 units, neither a letter by itself) is dropped
// too, as are bytes that are no valid UTF-8.
std::string SanitizeInstanceName(std::string_view text);

// The name as given enters each of the texts below with its control characters escaped
// (text::EscapeControlCharacters), so a line that carries one shows it and a terminal
// never acts on it.

// Why a name with no letter or digit is refused: "Instance name '<given>' contains no ASCII
// letters or digits."
std::string DescribeNameWithoutLetters(std::string_view given);

// Whether the name holds a path separator ("\" or "/") or a ".." segment: a destructive
// verb refuses such a name rather than guess which instance it means.
bool HoldsPathSyntax(std::string_view given);
// Why such a name is refused.
std::string DescribePathLikeName(std::string_view given);

// The line that tells an operator which instance a name stands for, when the rule changed
// it: "Instance name '<given>' normalised to '<normalised>'."
std::string DescribeNormalisedName(std::string_view given, std::string_view normalised);

// The longest instance segment: a sanitised name of at most this many characters is
// carried whole in the instance's names; a longer one is cut and fingerprinted.
inline constexpr std::size_t kMaxSegmentLength = 64;

// The instance's segment of its scoped names, never empty and at most 64 characters: the
// sanitised name when that is the name itself and short enough; "Default" when nothing is
// left; otherwise the sanitised name cut to 55 characters, "-" and the fingerprint of the
// name as given (so "Plant 7" and "Plant-7" still differ).
std::string ComposeInstanceSegment(std::string_view instance_name);

// 32-bit FNV-1a over the UTF-8 bytes of the text, as 8 upper-case hexadecimal digits. The
// same text gives the same digits on every machine and in every run.
std::string StableFingerprint(std::string_view text);

// "Morvantel." + the instance segment + "." + the sanitised role key.
std::string ComposeInstanceScopedName(std::string_view instance_name, std::string_view role_key);

// The name an instance is known by, as a value that exists only when the install's rule
// accepts it: the letters and digits of the trimmed name as given. Every verb parses the
// name it is given into this, and every reader parses the name it finds in what an install
// wrote (a manifest, a record), so that no module judges a name by a rule of its own.
// Refused: text that is no UTF-8 (its bytes would be dropped without a word, and two names
// would meet in one), a name that holds a path separator or a ".." segment (it would say
// which folder rather than which instance), a name with no letter or digit (blank
// included: the verbs' defaults are theirs), one whose letters and digits are more than
// the 64 an instance's scoped service names carry whole, and one whose letters and digits
// Windows would not keep as a folder name (common::fs::JudgeWindowsNameToMake: "CON", "nul",
// "Aux", "COM1", "lpt9"), since they name the instance's folder and files.
class InstanceName {
 public:
  // Why a name was refused; the caller reports it under its own code.
  enum class Fault { kInvalid, kTooLong };
  struct Refusal {
    Fault fault;
    std::string message;  // for the operator, the name's control characters escaped
    // The name keeps no letter or digit (whatever else is wrong with it): one a prompt asks
    // again for rather than refuse.
    bool without_letters = false;
  };
  using Parsed = errors::Parsed<InstanceName, Refusal>;

  static Parsed Parse(std::string_view given);
  // A name read from what an install wrote, by the same rule: nothing when the rule refuses
  // it, which the reader then takes as a record that names no instance.
  static std::optional<InstanceName> Read(std::string_view recorded);
  // "Default": the name of an instance that was given none.
  static InstanceName Default();

  // The normalised name: the instance's folder, manifest and service names.
  const std::string& Text() const { return text_; }
  // The name as given, trimmed.
  const std::string& Given() const { return given_; }
  // Whether the rule changed the name, which the operator is then told.
  bool WasNormalised() const { return text_ != given_; }
  // "Instance name '<given>' normalised to '<text>'." (DescribeNormalisedName).
  std::string DescribeNormalisation() const;
  // Whether both stand for one instance: their names compared as Windows compares the
  // service names made of them (letter case ignored over the whole of Unicode,
  // common::text::EqualsIgnoreCaseInvariant). The run lock of a name, the existing-install
  // checks, the manifests and the services all meet names this way.
  bool SameInstance(const InstanceName& other) const;
  friend bool operator==(const InstanceName&, const InstanceName&) = default;

 private:
  InstanceName(std::string given, std::string text)
      : given_(std::move(given)), text_(std::move(text)) {}
  std::string given_;
  std::string text_;
};

}  // namespace morvantel::common::instance_layout
