#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvantel::core::uninstall {

// What the after-check of an uninstall found about the other instances on the machine.
enum class NeighbourCheck {
  NotRun,      // no file step ran, so nothing was compared
  Intact,      // every payload artefact they had before the run is still there
  Damaged,     // an artefact that was there before the run is gone
  Unverified,  // the scan before the run was incomplete, so damage cannot be ruled out
};

// How a removal (the whole run, or its file step) ended. Three kinds of warning are kept
// apart, because they ask different things of the operator: a removal the run tried and
// could not finish (run the same uninstall again once the cause is fixed), a path a
// protection rule would not let it delete (nothing to repeat: that path was never the
// instance's to delete), and another instance left unusable (no repetition mends it).
struct UninstallResult {
  // Every attempted step succeeded, nothing was refused and no other instance lost a
  // payload artefact ("complete"); false: "completed with warnings".
  bool Ok = true;
  NeighbourCheck Neighbours = NeighbourCheck::NotRun;
  // The run tried to remove something of this instance and could not, or a step it took
  // could not finish (a service that would not go, a site appcmd could not delete, files
  // kept because such a step failed, a folder that would not go or could not be listed):
  // the same uninstall has to run again.
  bool Incomplete = false;
  // What of this instance the run was asked to remove and is still there: "service <name>",
  // "IIS site <name>", a folder or file path (for the last instance of a root also the
  // root's copy of its id and the root's "Cache" folder), "queued store registrations of
  // instance id <id> in <queue file>"; in the order met.
  std::vector<std::string> Survivors;
  // The folder held nothing of the instance, so the run removed nothing (and said so).
  bool NothingInstalled = false;
  // The paths a protection rule kept the run from deleting: the install root, a drive root,
  // a folder that holds either, one outside the install root, one that holds the folders or
  // manifests of every instance there. Warnings only; in the order met.
  std::vector<std::string> Refused;
  // The files the run found in the folders it removed (Web, Logs) that no run of this
  // program wrote there: an operator's, left in place and named. No warning: keeping them is
  // what the removal is to do. In the order met.
  std::vector<std::string> Kept;

  // Another instance may have been left unable to run or to be removed: a warning of
  // another kind than a step of this instance that did not finish, since repeating the
  // uninstall cannot mend it.
  bool LeftNeighbourUnusable() const {
    return Neighbours == NeighbourCheck::Damaged || Neighbours == NeighbourCheck::Unverified;
  }

  // Records something the run tried to remove and could not.
  void Survived(std::string what) {
    Survivors.push_back(std::move(what));
    Incomplete = true;
    Ok = false;
  }
  // Records a step that could not finish without a survivor of its own to name.
  void StepFailed() {
    Incomplete = true;
    Ok = false;
  }
  // Records a path a protection rule refused.
  void Refuse(std::string path) {
    Refused.push_back(std::move(path));
    Ok = false;
  }
};

}  // namespace morvantel::core::uninstall
