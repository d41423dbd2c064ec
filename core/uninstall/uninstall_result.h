#pragma once

#include <string>
#include <vector>

namespace morvantel::core::uninstall {

// What the after-check of an uninstall found about the other instances on the machine.
enum class NeighbourCheck {
  NotRun,      // no file step ran, so nothing was compared
  Intact,      // every payload artefact they had before the run is still there
  Damaged,     // an artefact that was there before the run is gone
  Unverified,  // the scan before the run was incomplete, so damage cannot be ruled out
};

// How a removal (the whole run, or its file step) ended.
struct UninstallResult {
  // Every attempted step succeeded and no other instance lost a payload artefact
  // ("complete"); false: "completed with warnings".
  bool Ok = true;
  NeighbourCheck Neighbours = NeighbourCheck::NotRun;
  // What of this instance the run was asked to remove and is still there: "service <name>",
  // "IIS site <name>", a folder or file path; in the order met.
  std::vector<std::string> Survivors;

  // Another instance may have been left unable to run or to be removed: a warning of
  // another kind than a step of this instance that did not finish, since repeating the
  // uninstall cannot mend it.
  bool LeftNeighbourUnusable() const {
    return Neighbours == NeighbourCheck::Damaged || Neighbours == NeighbourCheck::Unverified;
  }
};

}  // namespace morvantel::core::uninstall
