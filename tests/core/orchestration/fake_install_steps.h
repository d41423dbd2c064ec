/*
 * Builds an InstallStepServices whose callbacks note their call in one shared list, then throw a
 * preset exception or hand back a preset result. A test sets the fields, gives Services() to the
 * code that runs the install, and afterwards compares the list and the captured arguments with
 * what it expects. The callbacks capture this, so the object must outlive the services and stay at
 * the same address while they are in use. They read the fields when they are called, so a field
 * changed after Services() still takes effect.
 */
#pragma once

// The steps of an install that other modules carry out, as fakes that record what they
// were asked, in order, and answer as the test says.
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/orchestration/install_step_services.h"

namespace morvantel::core::orchestration::testing {

struct FakeInstallSteps {
  // Entries are added before a preset exception is thrown, so a failing step still shows up here.
  // Some carry arguments after a space, which lets one comparison check both the order and the
  // values passed.
  std::vector<std::string> calls;
  std::filesystem::path app_service_dir;
  // Instance name and install directory of each removal asked for, kept even when removal_failure
  // makes that removal throw.
  std::vector<std::pair<std::string, std::string>> removed_services;
  // Like the other exception pointers below: null lets the step succeed, and a value from
  // std::make_exception_ptr is rethrown by it.
  std::exception_ptr removal_failure;
  // What the removal of an existing instance answers when it does not throw.
  core::uninstall::UninstallResult removal_result;
  // Runs before deploy_failure is looked at, so a failing deployment has already reported these
  // lines. The default writes through the sink unchecked, so a caller passing a null sink needs a
  // replacement. A replacement must hold a callable, because calling an empty std::function throws
  // std::bad_function_call.
  std::function<void(logging::ProgressSink*)> deploy_reports = [](logging::ProgressSink* sink) {
    sink->Report("[host] create: name=Morvantel.Default.ApplicationService");
    sink->Report("[svc] starting IIS: Morvantel.Default.WebPortal");
  };
  // What happens while the framework is acquired (the operator's stop request, for one).
  std::function<void()> acquiring = [] {};
  std::exception_ptr acquisition_failure;
  std::exception_ptr deploy_failure;
  std::exception_ptr provision_failure;
  std::exception_ptr store_failure;
  std::exception_ptr federation_failure;
  std::exception_ptr store_base_failure;
  deploy::FrameworkDeployResult deployment{
      {"Morvantel.Default.ApplicationService"}, {"disk is slow"}, {}};
  // The success flag also decides the state NotifyStore leaves behind: true gives Registered,
  // false gives Deferred.
  registration::RegisterOutcome registration{true, "instance-jwt"};
  // What the deferred registration's re-sends delivered while the run went on.
  std::optional<registration::DeliveredRegistration> late_delivery;
  store::StoreAppInstallResult base_apps{true, std::nullopt, {{"MVPortal", "1.0.3"}}};
  // Reported for a secondary; a main instance gets NotApplicable whatever is set here.
  FederationStatus federation_status = FederationStatus::Pending;
  // Copied before the deployment reports or fails, so a test can inspect the settings of a failed
  // deployment too.
  deploy::FrameworkDeployOptions deployed_with;
  // The deploy settings the federation registration was handed.
  deploy::FrameworkDeployOptions federated_with;
  // What the deployed hosts do once registered (the console coming up, for one).
  std::function<void()> hosts_started = [] {};
  // What happens on the machine while the instance registers with the store (the disk
  // filling, for one).
  std::function<void()> registering = [] {};

  // Calling this twice gives two sets of callbacks that write to the same lists of this object.
  InstallStepServices Services() {
    InstallStepServices s;
    s.AcquireFramework = [this](const InstallationOptions&, logging::ProgressSink*,
                                std::stop_token) {
      calls.push_back("acquire");
      // Runs before the failure check, so a test can request a stop here and then let the step
      // either throw or return normally. The fake itself ignores the stop token, which leaves
      // noticing the stop to the caller.
      acquiring();
      if (acquisition_failure) std::rethrow_exception(acquisition_failure);
      framework::FrameworkInstallResult result;
      result.Version = "2.0.1";
      result.Directories[framework::FrameworkCategoryKind::ApplicationService] =
          app_service_dir.string();
      result.Installed = true;
      return result;
    };
    // With the version the acquire fake returns, the entry reads "layout 2.0.1"; without a version
    // it reads "layout (none)".
    s.EnsureInstanceVersionLayout =
        [this](const InstallationOptions&, std::optional<std::string> version,
               logging::ProgressSink*) { calls.push_back("layout " + version.value_or("(none)")); };
    s.ResolveOwnPortalUrl = [this](const InstallationOptions&,
                                   const deploy::FrameworkDeployOptions&) {
      calls.push_back("portal");
      return std::string("http://localhost");
    };
    // The id is fixed, so tests can compare it literally. The entry shows the directory passed, or
    // "(none)" when the caller gave none.
    s.ResolveOrCreateInstanceId = [this](std::string_view, std::optional<std::string_view> dir) {
      calls.push_back("instance-id " + std::string(dir.value_or("(none)")));
      return std::string("0f8fad5b-d9cb-469f-a165-70867728950e");
    };
    s.ResolveStoreBaseUrl = [this](const InstallationOptions&) {
      calls.push_back("store-base");
      if (store_base_failure) std::rethrow_exception(store_base_failure);
      return std::string("https://store.test");
    };
    s.ResolveInstanceStorePublicKey = [this](const InstallationOptions&, std::string_view base,
                                             logging::ProgressSink*, std::stop_token) {
      calls.push_back("store-key " + std::string(base));
      return std::string("KEY");
    };
    s.DeployFramework = [this](const deploy::FrameworkDeployOptions& options,
                               const InstalledFrameworkDirectories&, logging::ProgressSink* sink,
                               std::stop_token) {
      calls.push_back("deploy");
      deployed_with = options;
      deploy_reports(sink);
      if (deploy_failure) std::rethrow_exception(deploy_failure);
      // Comes after the failure check, so the hosts do not start in a deployment that throws.
      hosts_started();
      return deployment;
    };
    s.ProvisionInstance = [this](std::string_view,
                                 const common::instance_layout::InstanceName& name,
                                 std::string_view site, std::string_view, logging::ProgressSink*,
                                 std::stop_token, std::optional<std::string_view>) {
      calls.push_back("provision " + name.Text() + " " + std::string(site));
      if (provision_failure) std::rethrow_exception(provision_failure);
    };
    s.NotifyStore = [this](const InstallationOptions&, InstallRegistrationState& state,
                           logging::ProgressSink*, std::stop_token) {
      calls.push_back("store");
      // Runs before the failure check, so its effect on the machine is there even when the store
      // step throws. In that case the state's Status stays as the caller had it.
      registering();
      if (store_failure) std::rethrow_exception(store_failure);
      state.Status =
          registration.Success ? RegistrationStatus::Registered : RegistrationStatus::Deferred;
      return registration;
    };
    s.RegisterWithMain = [this](const InstallationOptions& options,
                                const deploy::FrameworkDeployOptions& deploy,
                                InstallFederationState& state,
                                const framework::FrameworkInstallResult*, logging::ProgressSink*,
                                std::stop_token) {
      calls.push_back("federation");
      // Kept apart from deployed_with so that a test can tell whether the federation step got the
      // same settings as the deployment or altered ones.
      federated_with = deploy;
      if (federation_failure) std::rethrow_exception(federation_failure);
      state.Status = options.IsMainInstance ? FederationStatus::NotApplicable : federation_status;
    };
    s.TakeRegistrationDelivered = [this](const InstallationOptions&, std::string_view instance_id,
                                         logging::ProgressSink*) {
      calls.push_back("take-delivered " + std::string(instance_id));
      // The value is not reset, so a second call returns the same delivery again.
      return late_delivery;
    };
    s.InstallBaseApps = [this](std::string_view base, std::string_view, std::string_view,
                               std::string_view token, std::string_view key, logging::ProgressSink*,
                               std::stop_token) {
      calls.push_back("base-apps " + std::string(base) + " " + std::string(token) + " " +
                      std::string(key));
      return base_apps;
    };
    s.RemoveInstanceServices = [this](const common::instance_layout::InstanceName& name,
                                      std::string_view install_dir, logging::ProgressSink*) {
      calls.push_back("remove-services");
      // The directory arrives as a view, so it is stored as an owning string that stays valid
      // after the caller's text is gone.
      removed_services.emplace_back(name.Text(), install_dir);
      if (removal_failure) std::rethrow_exception(removal_failure);
      return removal_result;
    };
    return s;
  }
};

}  // namespace morvantel::core::orchestration::testing
