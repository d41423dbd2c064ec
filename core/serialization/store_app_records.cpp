#include "core/serialization/store_app_records.h"

#include "common/json/json_reader.h"
#include "common/json/json_value.h"
#include "core/serialization/json_read_error.h"
#include "core/serialization/json_serializer.h"
#include "core/serialization/setup_json_context.h"
#include "core/serialization/setup_json_options.h"

namespace morvantel::core::serialization {

namespace {

// The request bodies carry their names on the members, so no naming policy can change the
// spelling the store expects.
constexpr MemberName kInstanceId = MemberName::Explicit("InstanceId", "InstanceId");
constexpr MemberName kAppId = MemberName::Explicit("AppId", "AppId");
constexpr MemberName kVersion = MemberName::Explicit("Version", "Version");

// The store's bodies are taken as no record whenever they do not read.
template <class T>
std::optional<T> TryRead(std::string_view body, const common::time::Clock& clock) {
  try {
    return Deserialize<T>(body, OwnerJsonOptions::StoreRead(), clock);
  } catch (const JsonReadError&) {
    return std::nullopt;
  }
}

}  // namespace

void JsonRecord<BaseAppDto>::Write(RecordWriter& w, const BaseAppDto& r) {
  w.Text("Name", r.Name);
  w.Text("AppKey", r.AppKey);
  w.Text("LatestVersion", r.LatestVersion);
}

bool JsonRecord<BaseAppDto>::Read(MemberReader& m, BaseAppDto& r) {
  return m.Text("Name", r.Name) || m.Text("AppKey", r.AppKey) ||
         m.Text("LatestVersion", r.LatestVersion);
}

void JsonRecord<BaseAppsResponse>::Write(RecordWriter& w, const BaseAppsResponse& r) {
  w.List("Apps", r.Apps);
  w.Text("StorePackagePublicKeyBase64", r.StorePackagePublicKeyBase64);
}

bool JsonRecord<BaseAppsResponse>::Read(MemberReader& m, BaseAppsResponse& r) {
  return m.List("Apps", r.Apps) ||
         m.Text("StorePackagePublicKeyBase64", r.StorePackagePublicKeyBase64);
}

void JsonRecord<InstallGrantDto>::Write(RecordWriter& w, const InstallGrantDto& r) {
  w.Text("DownloadUrl", r.DownloadUrl);
  w.Text("ManifestSha256", r.ManifestSha256);
}

bool JsonRecord<InstallGrantDto>::Read(MemberReader& m, InstallGrantDto& r) {
  return m.Text("DownloadUrl", r.DownloadUrl) || m.Text("ManifestSha256", r.ManifestSha256);
}

void JsonRecord<InstallRequestDto>::Write(RecordWriter& w, const InstallRequestDto& r) {
  w.Text(kInstanceId, r.InstanceId);
  w.Text(kAppId, r.AppId);
}

bool JsonRecord<InstallRequestDto>::Read(MemberReader& m, InstallRequestDto& r) {
  return m.Text(kInstanceId, r.InstanceId) || m.Text(kAppId, r.AppId);
}

void JsonRecord<InstallRequestWithVersionDto>::Write(RecordWriter& w,
                                                     const InstallRequestWithVersionDto& r) {
  w.Text(kInstanceId, r.InstanceId);
  w.Text(kAppId, r.AppId);
  w.Text(kVersion, r.Version);
}

bool JsonRecord<InstallRequestWithVersionDto>::Read(MemberReader& m,
                                                    InstallRequestWithVersionDto& r) {
  return m.Text(kInstanceId, r.InstanceId) || m.Text(kAppId, r.AppId) ||
         m.Text(kVersion, r.Version);
}

void JsonRecord<ChecksumDto>::Write(RecordWriter& w, const ChecksumDto& r) {
  w.TextMap("Files", r.Files);
}

bool JsonRecord<ChecksumDto>::Read(MemberReader& m, ChecksumDto& r) {
  return m.TextMap("Files", r.Files);
}

void JsonRecord<MvpckManifestDto>::Write(RecordWriter& w, const MvpckManifestDto& r) {
  w.Record("Checksum", r.Checksum);
}

bool JsonRecord<MvpckManifestDto>::Read(MemberReader& m, MvpckManifestDto& r) {
  return m.Record("Checksum", r.Checksum);
}

namespace store_documents {

std::optional<BaseAppsResponse> ReadCatalogue(std::string_view body,
                                              const common::time::Clock& clock) {
  // An enveloped catalogue reads as a bare record without apps (its members are unknown
  // to the bare record), so the envelope is tried only after the bare form.
  std::optional<BaseAppsResponse> bare = TryRead<BaseAppsResponse>(body, clock);
  if (bare && bare->Apps) return *bare;
  std::optional<Envelope<BaseAppsResponse>> envelope =
      TryRead<Envelope<BaseAppsResponse>>(body, clock);
  if (envelope && envelope->Data) return *envelope->Data;
  return bare;
}

std::optional<InstallGrantDto> ReadGrant(std::string_view body, const common::time::Clock& clock) {
  // The reverse order of the catalogue: a bare grant reads as an envelope without data.
  std::optional<Envelope<InstallGrantDto>> envelope =
      TryRead<Envelope<InstallGrantDto>>(body, clock);
  if (envelope && envelope->Data) return envelope->Data;
  return TryRead<InstallGrantDto>(body, clock);
}

std::optional<std::string> ReadRefusalMessage(std::string_view body,
                                              const common::time::Clock& clock) {
  std::optional<Envelope<InstallGrantDto>> envelope =
      TryRead<Envelope<InstallGrantDto>>(body, clock);
  return envelope ? envelope->Message : std::nullopt;
}

bool DeclaresFailure(std::string_view body) {
  try {
    const common::json::Value document =
        common::json::Parse(body, OwnerJsonOptions::StoreRead().ToReadOptions());
    if (!document.is_object()) return false;
    const common::json::Value* success = document.FindLastIgnoringCase("Success");
    return success != nullptr && success->is_bool() && !success->as_bool();
  } catch (const common::json::ParseError&) {
    return false;
  }
}

std::string WriteInstallRequest(std::string_view instance_id, std::string_view app_id,
                                const std::optional<std::string>& version) {
  const JsonOptionSet& options = SetupJsonContext::Default().Options();
  if (version) {
    InstallRequestWithVersionDto request;
    request.InstanceId = std::string(instance_id);
    request.AppId = std::string(app_id);
    request.Version = *version;
    return Serialize(request, options);
  }
  InstallRequestDto request;
  request.InstanceId = std::string(instance_id);
  request.AppId = std::string(app_id);
  return Serialize(request, options);
}

}  // namespace store_documents

}  // namespace morvantel::core::serialization
