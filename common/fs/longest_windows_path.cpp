#include "common/fs/longest_windows_path.h"

#include <utility>

#include "common/text/unicode_text.h"

namespace morvantel::common::fs {

namespace {

std::string_view WithoutSeparatorsAround(std::string_view text) {
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return text;
}

}  // namespace

LongestWindowsPath::LongestWindowsPath(std::filesystem::path root, std::string root_windows)
    : root_(std::move(root).lexically_normal()),
      root_windows_(WithoutSeparatorsAround(root_windows)),
      root_length_(text::Utf16Length(root_windows_)),
      longest_(root_windows_),
      length_(root_length_) {
  // A drive's root keeps its separator ("C:\"), as Windows names it.
  if (root_windows_.size() == 2 && root_windows_[1] == ':') {
    root_windows_ += '\\';
    longest_ = root_windows_;
    length_ = root_length_ = 3;
  }
}

void LongestWindowsPath::ConsiderBelow(std::string_view relative) {
  ConsiderBelow("", relative);
}

void LongestWindowsPath::ConsiderBelow(std::string_view folder, std::string_view relative) {
  folder = WithoutSeparatorsAround(folder);
  relative = WithoutSeparatorsAround(relative);
  if (folder.empty() && relative.empty()) return;
  const bool separated = !root_windows_.ends_with('\\');
  const bool both = !folder.empty() && !relative.empty();
  const std::size_t length = root_length_ + (separated ? 1 : 0) + text::Utf16Length(folder) +
                             (both ? 1 : 0) + text::Utf16Length(relative);
  if (length <= length_) return;
  longest_ = root_windows_;
  if (separated) longest_ += '\\';
  const std::size_t start = longest_.size();
  longest_ += folder;
  if (both) longest_ += '\\';
  longest_ += relative;
  for (std::size_t i = start; i < longest_.size(); ++i) {
    if (longest_[i] == '/') longest_[i] = '\\';
  }
  length_ = length;
}

std::string LongestWindowsPath::Below(const std::filesystem::path& native) const {
  const std::filesystem::path relative = native.lexically_normal().lexically_relative(root_);
  if (relative.empty() || *relative.begin() == ".." || relative == ".") return "";
  return relative.generic_string();
}

void LongestWindowsPath::Consider(const std::filesystem::path& native) {
  ConsiderBelow(Below(native));
}

}  // namespace morvantel::common::fs
