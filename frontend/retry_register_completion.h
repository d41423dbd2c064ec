#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "core/registration/retry_queue.h"
#include "frontend/retry_register_services.h"

namespace morvantel::frontend {

// What the retry-register verb finishes for each registration its pass delivered, as the
// install would have done had the store accepted at once: the registration recorded for
// the instance of the installation folder that carries its id (the account binding with the
// instance token, owner-only; the install manifest "registered" with the instance id), the
// base applications the install skipped for want of the token installed, and the
// instance's services restarted to load them. The lines go to standard output, prefixed as
// the verb's are; the token is never shown.
//
// What cannot be done now is said, naming what is left, and the registration goes back into
// the queue, due at once, so that the same command finishes it. A registration that no
// instance of the folder carries is said, not queued again and not counted: nothing here
// waits for it or could ever be bound to it. Returns how many are not finished.
std::size_t FinishDeliveredRegistrations(
    const std::filesystem::path& install_folder, core::registration::RetryQueue& queue,
    const std::vector<core::registration::DeliveredRegistration>& delivered,
    const RetryRegisterServices& services);

}  // namespace morvantel::frontend
