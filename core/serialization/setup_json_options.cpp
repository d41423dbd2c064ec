#include "core/serialization/setup_json_options.h"

#include "core/serialization/setup_json_context.h"

namespace morvantel::core::serialization {

namespace {

JsonOptionSet Named(std::string_view name) {
  JsonOptionSet options = SetupJsonContext::Default().Options();
  options.name = name;
  return options;
}

JsonOptionSet Indented(std::string_view name) {
  JsonOptionSet options = Named(name);
  options.indented = true;
  return options;
}

JsonOptionSet NamesIgnoringCase(std::string_view name) {
  JsonOptionSet options = Named(name);
  options.read_names_ignoring_case = true;
  return options;
}

JsonOptionSet CamelCase(std::string_view name, bool indented) {
  JsonOptionSet options = Named(name);
  options.naming_policy = NamingPolicy::CamelCase;
  options.indented = indented;
  return options;
}

}  // namespace

const JsonOptionSet& SetupJsonOptions::Write() {
  static const JsonOptionSet options = Indented("SetupJsonOptions.Write");
  return options;
}

const JsonOptionSet& SetupJsonOptions::Read() {
  static const JsonOptionSet options = [] {
    JsonOptionSet o = NamesIgnoringCase("SetupJsonOptions.Read");
    o.allow_trailing_commas = true;
    o.allow_comments = true;
    return o;
  }();
  return options;
}

const JsonOptionSet& OwnerJsonOptions::SessionRead() {
  static const JsonOptionSet options = Named("session set");
  return options;
}

const JsonOptionSet& OwnerJsonOptions::StoreRead() {
  static const JsonOptionSet options = NamesIgnoringCase("store reading set");
  return options;
}

const JsonOptionSet& OwnerJsonOptions::StoreWrite() {
  static const JsonOptionSet options = Indented("store writing set");
  return options;
}

const JsonOptionSet& OwnerJsonOptions::ReleaseStoreRead() {
  static const JsonOptionSet options = NamesIgnoringCase("release store set");
  return options;
}

const JsonOptionSet& OwnerJsonOptions::Registration() {
  static const JsonOptionSet options = CamelCase("registration set", false);
  return options;
}

const JsonOptionSet& OwnerJsonOptions::QueueFile() {
  static const JsonOptionSet options = Named("queue file set");
  return options;
}

const JsonOptionSet& OwnerJsonOptions::QueueFileWrite() {
  static const JsonOptionSet options = Indented("queue writing set");
  return options;
}

const JsonOptionSet& OwnerJsonOptions::QueueList() {
  static const JsonOptionSet options = CamelCase("queue list set", true);
  return options;
}

// Names exactly as written, with case; strict JSON.
const JsonOptionSet& OwnerJsonOptions::AppSettingsRead() {
  static const JsonOptionSet options = Named("settings file set");
  return options;
}

}  // namespace morvantel::core::serialization
