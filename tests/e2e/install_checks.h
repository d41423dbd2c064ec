#pragma once

// What a whole install run leaves behind, checked the same way by every process test of
// the install verb: its progress in the per-install log, the manifest checkpoints, the
// framework's version layout, the registered services and the hosts' answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/whole_file.h"
#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "core/net/curl_http_client.h"
#include "core/net/http_request.h"
#include "platform/machine_state/service_store.h"
#include "tests/e2e/install_run.h"

namespace morvantel::e2e {

// The value at a path of members ("Settings", "Mode", "Main"), or nothing.
inline const common::json::Value* At(const common::json::Value& root,
                                     std::initializer_list<std::string_view> names) {
  const common::json::Value* value = &root;
  for (std::string_view name : names) {
    value = value->is_object() ? value->FindLastExact(name) : nullptr;
    if (value == nullptr) return nullptr;
  }
  return value;
}

inline std::string TextAt(const common::json::Value& root,
                          std::initializer_list<std::string_view> names) {
  const common::json::Value* value = At(root, names);
  if (value == nullptr) return "(absent)";
  if (value->is_string()) return value->as_string();
  if (value->is_number()) return value->number_text();
  if (value->is_bool()) return value->as_bool() ? "true" : "false";
  return value->is_null() ? "(null)" : "(composite)";
}

inline common::json::Value ReadJson(const std::filesystem::path& file) {
  return common::json::Parse(common::fs::ReadWholeFile(file));
}

// The answer body of a GET, or nothing when no HTTP answer came.
inline std::optional<std::string> HttpGet(const std::string& url) {
  try {
    core::net::CurlHttpClient client;
    const core::net::HttpResponse answer = client.Send(core::net::HttpRequest::Get(url));
    if (answer.status_code != 200) return std::nullopt;
    return answer.body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

inline std::string Loopback(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// Every folder, file and link below the root (folders end in "/", links read "-> <their
// target>", files give their content), leaving out the top-level entries named. Nothing for
// a root that does not exist.
inline std::map<std::string, std::string> TreeContent(const std::filesystem::path& root,
                                                      const std::set<std::string>& left_out = {}) {
  std::map<std::string, std::string> tree;
  if (!std::filesystem::exists(root)) return tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    if (it.depth() == 0 && left_out.contains(it->path().filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = common::fs::ReadWholeFile(it->path());
    }
  }
  return tree;
}

// The names of the folders directly below the root that begin with the prefix.
inline std::vector<std::string> FoldersStartingWith(const std::filesystem::path& root,
                                                    std::string_view prefix) {
  std::vector<std::string> found;
  if (!std::filesystem::exists(root)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

// The run's progress from its "=== Install start" line up to the closing lines stands in
// the per-install log, line for line and in order; what came before the log existed stays
// out of it.
inline void ExpectProgressInInstallLog(const ProcessOutcome& run,
                                       const std::filesystem::path& install_dir) {
  const std::vector<std::string> messages = InstallProgressMessages(run);
  const auto start = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("=== Install start: ");
  });
  ASSERT_NE(start, messages.end()) << run.out;
  const std::vector<std::string> ran(start, messages.end());
  const std::vector<std::string> logged = InstallRun::InstallLogMessages(install_dir);
  // The log may hold earlier runs with the same start line; this run is one of them.
  std::optional<std::string> mismatch = "the install start line is not in the log";
  for (auto at = std::find(logged.begin(), logged.end(), ran.front());
       mismatch && at != logged.end(); at = std::find(at + 1, logged.end(), ran.front())) {
    const auto differ = std::mismatch(ran.begin(), ran.end(), at, logged.end());
    if (differ.first == ran.end()) {
      mismatch.reset();
    } else {
      mismatch = "progress line " + std::to_string(differ.first - ran.begin()) + ": " +
                 *differ.first +
                 "\nlog line: " + (differ.second != logged.end() ? *differ.second : "(none)");
    }
  }
  if (mismatch) ADD_FAILURE() << *mismatch;
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& line) { return line.starts_with("[preflight]"); }),
            0);
}

// Every service or host registration line of the deployment is followed at once by a
// rewrite of the install manifest, so a deployment that dies half-way leaves a manifest
// naming what it registered.
inline void ExpectManifestCheckpoints(const std::vector<std::string>& messages) {
  int checkpoints = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string& line = messages[i];
    if (!line.starts_with("[svc] ") && !line.starts_with("[host] create:")) continue;
    ++checkpoints;
    ASSERT_LT(i + 1, messages.size());
    EXPECT_THAT(messages[i + 1], ::testing::StartsWith("Install manifest written (partial) -> "))
        << "after: " << line;
  }
  EXPECT_GE(checkpoints, 3) << "the three services' registrations";
}

// The framework of the version as the install put it into the instance: the markers, the
// pool ledger, the pool itself and the version record.
inline void ExpectFrameworkLayout(const std::filesystem::path& instance_dir,
                                  std::string_view version, std::string_view source,
                                  const std::vector<std::string>& categories) {
  const std::filesystem::path version_dir = instance_dir / "Version";
  EXPECT_EQ(common::fs::ReadWholeFile(version_dir / "active-framework.txt"), version);
  const common::json::Value marker = ReadJson(version_dir / "framework.version");
  EXPECT_EQ(TextAt(marker, {"version"}), version);
  EXPECT_EQ(TextAt(marker, {"source"}), source.empty() ? "(absent)" : std::string(source));
  std::vector<std::string> listed;
  if (const common::json::Value* list = At(marker, {"categories"}); list && list->is_array()) {
    for (const common::json::Value& item : list->items()) listed.push_back(item.as_string());
  }
  EXPECT_EQ(listed, categories);
  const common::json::Value ledger = ReadJson(version_dir / "Current" / "pool-manifest.json");
  EXPECT_EQ(TextAt(ledger, {"schema"}), "morvantel.instance.pool-ledger@1");
  const common::json::Value* placements = At(ledger, {"placements"});
  ASSERT_NE(placements, nullptr);
  EXPECT_FALSE(placements->items().empty());
  EXPECT_TRUE(std::filesystem::is_directory(version_dir / "Current" / "Nugets" / "NugetLibs" /
                                            "Morvantel.Gate"));
  const common::json::Value record = ReadJson(version_dir / "instance.json");
  EXPECT_EQ(TextAt(record, {"Framework", "Version"}), version);
  EXPECT_EQ(TextAt(record, {"Portal", "Version"}), "v1");
}

// A service registered as the host deployment registers it.
struct ExpectedService {
  std::string name;
  std::string display_name;
  std::string description;
  platform::ServiceStartType start_type;
  std::filesystem::path program;
  platform::ServiceState state;
};

inline void ExpectService(const platform::Machine& machine, const ExpectedService& expected) {
  SCOPED_TRACE(expected.name);
  const platform::ServiceStore store(machine);
  const std::optional<platform::ServiceConfig> config = store.Find(expected.name);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->name, expected.name);
  EXPECT_EQ(config->display_name, expected.display_name);
  EXPECT_EQ(config->description, expected.description);
  EXPECT_EQ(config->start_type, expected.start_type);
  EXPECT_EQ(config->image_path, "\"" + expected.program.string() + "\"");
  EXPECT_EQ(store.State(expected.name), expected.state);
}

}  // namespace morvantel::e2e
