#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/clock.h"
#include "core/serialization/ordered_map.h"
#include "core/serialization/record_binding.h"

namespace morvantel::core::serialization {

// The bodies exchanged with the application store and the "manifest.json" inside a store
// package. Received documents are read with the store reading set (names ignoring case);
// install requests are written under the context defaults.

// One catalogue entry.
struct BaseAppDto {
  std::optional<std::string> Name;           // display name
  std::optional<std::string> AppKey;         // the store's key; "AppId" of the install request
  std::optional<std::string> LatestVersion;  // when present (even empty), asked for by name

  friend bool operator==(const BaseAppDto&, const BaseAppDto&) = default;
};

// The catalogue of base applications.
struct BaseAppsResponse {
  std::optional<std::vector<BaseAppDto>> Apps;
  // Published by the catalogue, never trusted: the installer needs the pinned key.
  std::optional<std::string> StorePackagePublicKeyBase64;

  friend bool operator==(const BaseAppsResponse&, const BaseAppsResponse&) = default;
};

// The store's answer wrapper. The installer decides by Data alone; Success is read only.
template <class T>
struct Envelope {
  bool Success = false;
  std::optional<T> Data;
  std::optional<std::string> Message;

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The permission to download one application package.
struct InstallGrantDto {
  std::optional<std::string> DownloadUrl;
  std::optional<std::string> ManifestSha256;  // of the whole package file, hexadecimal

  friend bool operator==(const InstallGrantDto&, const InstallGrantDto&) = default;
};

// Body of the install-grant request when the entry names no version.
struct InstallRequestDto {
  std::optional<std::string> InstanceId = std::string();
  std::optional<std::string> AppId = std::string();

  friend bool operator==(const InstallRequestDto&, const InstallRequestDto&) = default;
};

// Body of the install-grant request when the entry names a version.
struct InstallRequestWithVersionDto {
  std::optional<std::string> InstanceId = std::string();
  std::optional<std::string> AppId = std::string();
  std::optional<std::string> Version = std::string();

  friend bool operator==(const InstallRequestWithVersionDto&,
                         const InstallRequestWithVersionDto&) = default;
};

// The package's per-file digests: entry name to hexadecimal SHA-256, keys kept exactly.
struct ChecksumDto {
  std::optional<TextMap> Files;

  friend bool operator==(const ChecksumDto&, const ChecksumDto&) = default;
};

// The part of a store package's "manifest.json" that the installer needs.
struct MvpckManifestDto {
  std::optional<ChecksumDto> Checksum;

  friend bool operator==(const MvpckManifestDto&, const MvpckManifestDto&) = default;
};

template <>
struct JsonRecord<BaseAppDto> {
  static constexpr std::string_view kTypeName = "BaseAppDto";
  static void Write(RecordWriter& w, const BaseAppDto& r);
  static bool Read(MemberReader& m, BaseAppDto& r);
};

template <>
struct JsonRecord<BaseAppsResponse> {
  static constexpr std::string_view kTypeName = "BaseAppsResponse";
  static void Write(RecordWriter& w, const BaseAppsResponse& r);
  static bool Read(MemberReader& m, BaseAppsResponse& r);
};

template <>
struct JsonRecord<InstallGrantDto> {
  static constexpr std::string_view kTypeName = "InstallGrantDto";
  static void Write(RecordWriter& w, const InstallGrantDto& r);
  static bool Read(MemberReader& m, InstallGrantDto& r);
};

template <>
struct JsonRecord<InstallRequestDto> {
  static constexpr std::string_view kTypeName = "InstallRequestDto";
  static void Write(RecordWriter& w, const InstallRequestDto& r);
  static bool Read(MemberReader& m, InstallRequestDto& r);
};

template <>
struct JsonRecord<InstallRequestWithVersionDto> {
  static constexpr std::string_view kTypeName = "InstallRequestWithVersionDto";
  static void Write(RecordWriter& w, const InstallRequestWithVersionDto& r);
  static bool Read(MemberReader& m, InstallRequestWithVersionDto& r);
};

template <>
struct JsonRecord<ChecksumDto> {
  static constexpr std::string_view kTypeName = "ChecksumDto";
  static void Write(RecordWriter& w, const ChecksumDto& r);
  static bool Read(MemberReader& m, ChecksumDto& r);
};

template <>
struct JsonRecord<MvpckManifestDto> {
  static constexpr std::string_view kTypeName = "MvpckManifestDto";
  static void Write(RecordWriter& w, const MvpckManifestDto& r);
  static bool Read(MemberReader& m, MvpckManifestDto& r);
};

// The envelope exists over the two records the store wraps; the context lists each under
// a name of its own.
template <class T>
struct EnvelopeTypeName;
template <>
struct EnvelopeTypeName<BaseAppsResponse> {
  static constexpr std::string_view value = "Envelope<BaseAppsResponse>";
};
template <>
struct EnvelopeTypeName<InstallGrantDto> {
  static constexpr std::string_view value = "Envelope<InstallGrantDto>";
};

template <class T>
struct JsonRecord<Envelope<T>> {
  static constexpr std::string_view kTypeName = EnvelopeTypeName<T>::value;
  static void Write(RecordWriter& w, const Envelope<T>& r) {
    w.Bool("Success", r.Success);
    w.Record("Data", r.Data);
    w.Text("Message", r.Message);
  }
  static bool Read(MemberReader& m, Envelope<T>& r) {
    return m.Bool("Success", r.Success) || m.Record("Data", r.Data) || m.Text("Message", r.Message);
  }
};

// How the installer takes the store's answers. A body that does not read as the record
// (not JSON, wrong kinds, the literal null) counts as no record. The package manifest is
// not among them: it is read with Deserialize under the store reading set, because its
// read error becomes part of the installer's message. Each takes the caller's clock.
namespace store_documents {

// The catalogue: the bare record when it lists apps, else the data of an envelope, else
// the bare record without apps. Nothing when the body reads as neither (not JSON, the
// literal null, a proxy's HTML page, members of the wrong kind): such an answer is no
// catalogue, not an empty one.
std::optional<BaseAppsResponse> ReadCatalogue(std::string_view body,
                                              const common::time::Clock& clock);
// The grant: the data of an envelope, else the bare record; nothing when neither reads.
std::optional<InstallGrantDto> ReadGrant(std::string_view body, const common::time::Clock& clock);
// The message of an enveloped refusal; nothing when the body reads as no envelope.
std::optional<std::string> ReadRefusalMessage(std::string_view body,
                                              const common::time::Clock& clock);
// True when the body is an object whose "Success" member (any letter case, the last one)
// is the literal false: the store says it did not do what was asked, whatever else the
// body holds. A body without that member declares nothing.
bool DeclaresFailure(std::string_view body);
// The install-grant request body: the versioned form whenever a version is given, even
// an empty one.
std::string WriteInstallRequest(std::string_view instance_id, std::string_view app_id,
                                const std::optional<std::string>& version);

}  // namespace store_documents

}  // namespace morvantel::core::serialization
