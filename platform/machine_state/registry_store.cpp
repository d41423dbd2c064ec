#include "platform/machine_state/registry_store.h"

#include <algorithm>
#include <array>

#include "common/json/json_value.h"
#include "common/text/ascii_text.h"
#include "platform/machine/machine.h"
#include "platform/machine_state/state_files.h"

namespace morvantel::platform {

namespace fs = std::filesystem;
namespace json = morvantel::common::json;

namespace {

constexpr std::string_view kKeyFile = "key.json";

struct HiveName {
  std::string_view short_name;
  std::string_view full_name;
};

constexpr std::array<HiveName, 5> kHives{{
    {"HKLM", "HKEY_LOCAL_MACHINE"},
    {"HKCU", "HKEY_CURRENT_USER"},
    {"HKCR", "HKEY_CLASSES_ROOT"},
    {"HKU", "HKEY_USERS"},
    {"HKCC", "HKEY_CURRENT_CONFIG"},
}};

const HiveName* FindHive(std::string_view name) {
  for (const auto& hive : kHives) {
    if (common::text::EqualsIgnoreCase(name, hive.short_name) ||
        common::text::EqualsIgnoreCase(name, hive.full_name)) {
      return &hive;
    }
  }
  return nullptr;
}

std::string JoinPath(std::string_view hive, const std::vector<std::string>& components) {
  if (components.empty()) return std::string(hive);
  return std::string(hive) + "\\" + common::text::Join(components, "\\");
}

json::Value ValueToJson(const RegistryValue& value) {
  json::Value entry = json::Value::Object();
  entry.Set("name", json::Value::String(value.name));
  entry.Set("type", json::Value::String(std::string(RegistryTypeName(value.type))));
  switch (value.type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
      entry.Set("data", json::Value::String(value.text));
      break;
    case RegistryType::MultiString: {
      json::Value strings = json::Value::Array();
      for (const auto& text : value.strings) strings.PushBack(json::Value::String(text));
      entry.Set("data", std::move(strings));
      break;
    }
    case RegistryType::DWord:
    case RegistryType::QWord:
      entry.Set("data", json::Value::NumberText(std::to_string(value.number)));
      break;
  }
  return entry;
}

std::optional<RegistryValue> ValueFromJson(const json::Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::Value* name = entry.FindLastExact("name");
  const json::Value* type_name = entry.FindLastExact("type");
  const json::Value* data = entry.FindLastExact("data");
  if (name == nullptr || !name->is_string() || type_name == nullptr || !type_name->is_string()) {
    return std::nullopt;
  }
  const auto type = ParseRegistryTypeName(type_name->as_string());
  if (!type) return std::nullopt;
  RegistryValue value;
  value.name = name->as_string();
  value.type = *type;
  if (data == nullptr) return value;
  switch (*type) {
    case RegistryType::String:
    case RegistryType::ExpandString:
      if (data->is_string()) value.text = data->as_string();
      break;
    case RegistryType::MultiString:
      if (data->is_array()) {
        for (const auto& item : data->items()) {
          if (item.is_string()) value.strings.push_back(item.as_string());
        }
      }
      break;
    case RegistryType::DWord:
    case RegistryType::QWord:
      if (auto number = data->as_int64()) value.number = static_cast<std::uint64_t>(*number);
      break;
  }
  return value;
}

struct KeyRecord {
  std::string name;
  std::vector<RegistryValue> values;
};

std::optional<KeyRecord> ReadKeyRecord(const fs::path& folder) {
  const auto document = ReadStateFile(folder / kKeyFile);
  if (!document || !document->is_object()) return std::nullopt;
  KeyRecord record;
  if (const json::Value* name = document->FindLastExact("name"); name && name->is_string()) {
    record.name = name->as_string();
  }
  if (const json::Value* values = document->FindLastExact("values"); values && values->is_array()) {
    for (const auto& entry : values->items()) {
      if (auto value = ValueFromJson(entry)) record.values.push_back(std::move(*value));
    }
  }
  return record;
}

void WriteKeyRecord(const fs::path& folder, const KeyRecord& record) {
  json::Value document = json::Value::Object();
  document.Set("name", json::Value::String(record.name));
  json::Value values = json::Value::Array();
  for (const auto& value : record.values) values.PushBack(ValueToJson(value));
  document.Set("values", std::move(values));
  WriteStateFile(folder / kKeyFile, document);
}

}  // namespace

std::string_view RegistryTypeName(RegistryType type) {
  switch (type) {
    case RegistryType::String:
      return "REG_SZ";
    case RegistryType::ExpandString:
      return "REG_EXPAND_SZ";
    case RegistryType::MultiString:
      return "REG_MULTI_SZ";
    case RegistryType::DWord:
      return "REG_DWORD";
    case RegistryType::QWord:
      return "REG_QWORD";
  }
  return "REG_SZ";
}

std::optional<RegistryType> ParseRegistryTypeName(std::string_view name) {
  for (const auto type : {RegistryType::String, RegistryType::ExpandString,
                          RegistryType::MultiString, RegistryType::DWord, RegistryType::QWord}) {
    if (common::text::EqualsIgnoreCase(name, RegistryTypeName(type))) return type;
  }
  return std::nullopt;
}

RegistryValue StringValue(std::string name, std::string text, RegistryType type) {
  RegistryValue value;
  value.name = std::move(name);
  value.type = type;
  value.text = std::move(text);
  return value;
}

RegistryValue MultiStringValue(std::string name, std::vector<std::string> strings) {
  RegistryValue value;
  value.name = std::move(name);
  value.type = RegistryType::MultiString;
  value.strings = std::move(strings);
  return value;
}

RegistryValue DWordValue(std::string name, std::uint32_t number) {
  RegistryValue value;
  value.name = std::move(name);
  value.type = RegistryType::DWord;
  value.number = number;
  return value;
}

std::string RegistryKeyPath::FullName() const {
  const HiveName* found = FindHive(hive);
  return JoinPath(found ? found->full_name : std::string_view(hive), components);
}

std::string RegistryKeyPath::ShortName() const {
  const HiveName* found = FindHive(hive);
  return JoinPath(found ? found->short_name : std::string_view(hive), components);
}

RegistryKeyPath RegistryKeyPath::Child(std::string name) const {
  RegistryKeyPath child = *this;
  child.components.push_back(std::move(name));
  return child;
}

std::optional<RegistryKeyPath> ParseRegistryKeyPath(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\\', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  const HiveName* hive = FindHive(parts.front());
  if (hive == nullptr) return std::nullopt;
  RegistryKeyPath path;
  path.hive = std::string(hive->short_name);
  path.components.assign(parts.begin() + 1, parts.end());
  return path;
}

RegistryStore::RegistryStore(fs::path folder) : folder_(std::move(folder)) {}

RegistryStore RegistryStore::ForMachine(const Machine& machine) {
  return RegistryStore(machine.StateFolder() / "registry");
}

fs::path RegistryStore::FolderOf(const RegistryKeyPath& key) const {
  fs::path folder = folder_ / key.hive;
  for (const auto& component : key.components) folder /= StateFileName(component);
  return folder;
}

bool RegistryStore::KeyExists(const RegistryKeyPath& key) const {
  if (key.components.empty()) return FindHive(key.hive) != nullptr;
  std::error_code error;
  return fs::is_regular_file(FolderOf(key) / kKeyFile, error);
}

void RegistryStore::CreateKey(const RegistryKeyPath& key) {
  RegistryKeyPath partial{key.hive, {}};
  for (const auto& component : key.components) {
    partial.components.push_back(component);
    if (!KeyExists(partial)) WriteKeyRecord(FolderOf(partial), KeyRecord{component, {}});
  }
}

std::vector<RegistryValue> RegistryStore::Values(const RegistryKeyPath& key) const {
  auto record = ReadKeyRecord(FolderOf(key));
  return record ? record->values : std::vector<RegistryValue>{};
}

std::optional<RegistryValue> RegistryStore::Value(const RegistryKeyPath& key,
                                                  std::string_view name) const {
  for (auto& value : Values(key)) {
    if (common::text::EqualsIgnoreCase(value.name, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RegistryStore::SubkeyNames(const RegistryKeyPath& key) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(FolderOf(key), error)) {
    if (!entry.is_directory()) continue;
    if (auto record = ReadKeyRecord(entry.path())) names.push_back(record->name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return StateFileName(a) < StateFileName(b);
  });
  return names;
}

RegistryKeyPath RegistryStore::Spelled(const RegistryKeyPath& key) const {
  RegistryKeyPath spelled{key.hive, {}};
  RegistryKeyPath partial{key.hive, {}};
  for (const auto& component : key.components) {
    partial.components.push_back(component);
    const auto record = ReadKeyRecord(FolderOf(partial));
    spelled.components.push_back(record && !record->name.empty() ? record->name : component);
  }
  return spelled;
}

void RegistryStore::SetValue(const RegistryKeyPath& key, RegistryValue value) {
  CreateKey(key);
  auto record =
      ReadKeyRecord(FolderOf(key))
          .value_or(KeyRecord{key.components.empty() ? key.hive : key.components.back(), {}});
  auto existing = std::find_if(record.values.begin(), record.values.end(), [&](const auto& v) {
    return common::text::EqualsIgnoreCase(v.name, value.name);
  });
  if (existing != record.values.end()) {
    *existing = std::move(value);
  } else {
    record.values.push_back(std::move(value));
  }
  WriteKeyRecord(FolderOf(key), record);
}

bool RegistryStore::DeleteValue(const RegistryKeyPath& key, std::string_view name) {
  auto record = ReadKeyRecord(FolderOf(key));
  if (!record) return false;
  const auto before = record->values.size();
  std::erase_if(record->values, [&](const RegistryValue& v) {
    return common::text::EqualsIgnoreCase(v.name, name);
  });
  if (record->values.size() == before) return false;
  WriteKeyRecord(FolderOf(key), *record);
  return true;
}

bool RegistryStore::DeleteKey(const RegistryKeyPath& key) {
  if (key.components.empty() || !KeyExists(key)) return false;
  std::error_code error;
  // The key file goes first, so that a reader racing the removal sees no key at all
  // rather than one with some values missing.
  fs::remove(FolderOf(key) / kKeyFile, error);
  fs::remove_all(FolderOf(key), error);
  return true;
}

}  // namespace morvantel::platform
