#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json_value.h"

namespace morvantel::tools::sample_host {

// The nodes that secondary instances registered at a MAIN instance's gate, kept in one
// JSON file beside the host ("federation-nodes.json"), so that they survive a restart and
// tests can read what the gate was told:
//
//   {
//     "Nodes": [
//       {"NodeId": "<guid>", "NodeFingerprint": "...", "Status": "Pending",
//        "FirstRegisteredUtc": "...", "LastRegisteredUtc": "...", "Registrations": 1,
//        "Request": { the last registration body, as received }}
//     ],
//     "Deregistrations": [
//       {"NodeId": "<guid>", "NodeFingerprint": "...", "ReceivedUtc": "...",
//        "Request": { the deregistration body, as received }}
//     ]
//   }
//
// Times are UTC, whole seconds, "yyyy-MM-ddTHH:mm:ssZ". The file is replaced whole on
// every change; a missing or unreadable file counts as an empty registry.
class NodeRegistry {
 public:
  static constexpr std::string_view kFileName = "federation-nodes.json";
  static constexpr std::string_view kPendingStatus = "Pending";

  struct Registration {
    std::string node_id;
    std::string status;
  };

  explicit NodeRegistry(std::filesystem::path file);

  // A fingerprint seen before (letters compared ignoring case) keeps its node id and
  // status; a new one gets a random GUID and "Pending".
  Registration Register(std::string_view fingerprint, const common::json::Value& request);

  // Removes the node with this fingerprint (ignoring case), or with this node id when the
  // node id is not empty, and records the deregistration; nothing when no such node is
  // registered.
  std::optional<std::string> Deregister(std::string_view node_id, std::string_view fingerprint,
                                        const common::json::Value& request);

 private:
  common::json::Value Load() const;
  void Save(const common::json::Value& registry) const;

  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace morvantel::tools::sample_host
