#pragma once

#include "tools/sample_host/federation_gate.h"
#include "tools/sample_host/host_settings.h"

namespace morvantel::tools::sample_host {

// The identity of the Application Service configured by these settings, whose gate
// listens at that address. The instance is found through Settings:MainPath (the
// instance's "Applications" folder); its id is its "Cache/instance.fingerprint" (else
// Settings:Federation:NodeFingerprint) and its framework version the instance's
// "Version/active-framework.txt", both empty when the files are not there.
GateIdentity ReadGateIdentity(const HostSettings& settings, const ListenAddress& gate);

}  // namespace morvantel::tools::sample_host
