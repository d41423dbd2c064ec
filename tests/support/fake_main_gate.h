#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/scripted_answers.h"

namespace morvantel::testing {

// The gate of a MAIN instance on 127.0.0.1: "Federation.Identity" (who answers),
// "Federation.Register" (a secondary announcing itself) and "Federation.Deregister" (a
// secondary being removed), answered from the test's script in the gate's envelope or in
// the malformed forms a gate may send.
class FakeMainGate {
 public:
  static constexpr std::string_view kIdentityPath = "/gate/runtimeservice/Federation.Identity";
  static constexpr std::string_view kRegisterPath = "/gate/runtimeservice/Federation.Register";
  static constexpr std::string_view kDeregisterPath = "/gate/runtimeservice/Federation.Deregister";

  // Until scripted: the identity of a MAIN instance named "Default", registrations
  // accepted as node "node-1", pending, and deregistrations accepted with 200.
  FakeMainGate();

  // "http://127.0.0.1:<port>": MAIN's service URL, without a trailing "/".
  std::string ServiceUrl() const;

  void AnswerIdentity(std::string_view role, std::string_view instance_name = "Default");
  // {"Status":true,"Data":{"NodeId":...,"Status":...}}.
  void AcceptNodes(std::string_view node_id, std::string_view status = "Pending");
  // {"Status":false,"Errors":[...]}.
  void RefuseNodes(const std::vector<std::string>& errors);
  // {"Status":false,"Message":...}.
  void RefuseNodesWithMessage(std::string_view message);
  // Any answer as given: an empty body, a body that is not JSON, a JSON value that is not
  // an object, an envelope with byte-order marks.
  void AnswerRegistrations(PeerAnswer answer);

  // The deregistrations get this answer (only its status is read).
  void AnswerDeregistrations(PeerAnswer answer);

  std::vector<RecordedRequest> Registrations() const;
  std::vector<RecordedRequest> Deregistrations() const;

  static std::string AcceptedEnvelope(std::string_view node_id, std::string_view status);
  static PeerAnswer EmptyBody();
  static PeerAnswer NotJson();
  static PeerAnswer NotAnObject();
  // The envelope with U+FEFF before and after it.
  static PeerAnswer WithByteOrderMarks(std::string envelope);

  FakePeer& peer() { return peer_; }

 private:
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;

  FakePeer peer_;
};

}  // namespace morvantel::testing
