#pragma once

#include "core/serialization/json_option_set.h"

namespace morvantel::core::serialization {

// The two shared option sets: writing the install manifest and the version marker
// (indented), and reading the install manifest (names ignoring case, trailing commas and
// comments allowed).
struct SetupJsonOptions {
  static const JsonOptionSet& Write();
  static const JsonOptionSet& Read();
};

// The sets that the other owners build on the shared context. Each owner takes its set
// from here once and keeps it; they are kept apart even where two look alike, because
// each follows its own file or peer.
struct OwnerJsonOptions {
  static const JsonOptionSet& SessionRead();  // the saved sign-in session
  static const JsonOptionSet& StoreRead();    // store answers, store package manifest
  static const JsonOptionSet& StoreWrite();   // instance.json written by the store app installer
  static const JsonOptionSet& ReleaseStoreRead();  // release store answers
  static const JsonOptionSet& Registration();      // the store registration body
  static const JsonOptionSet& QueueFile();         // the retry queue file read as a raw map
  static const JsonOptionSet& QueueFileWrite();    // the retry queue file written as a whole
  static const JsonOptionSet& QueueList();         // the queue's "pendingWebhooks" list
  static const JsonOptionSet& AppSettingsRead();   // the program's "appsettings.json"
};

}  // namespace morvantel::core::serialization
