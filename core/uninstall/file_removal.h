#pragma once

#include <filesystem>

namespace morvantel::core::uninstall {

// How the uninstaller removes what it deletes. Every operation works below an anchor, a
// directory the caller trusts (the install root): the folders between the anchor and the
// target are entered without following a link, and the target itself, when it is a link,
// is removed as the link. So a link that an instance folder holds, or that stands in the
// place of one of its folders, never leads a removal into another instance's files. A
// target that does not lie below the anchor (or an empty anchor) is reached through its
// parent folder as that resolves; only the target and what lies inside it are then
// protected from links.
//
// Failures throw std::filesystem::filesystem_error naming the entry that could not be
// removed; what was removed before the failure stays removed. A tree the machine's rules
// refuse (a file in use below it) fails with the machine's error naming the tree, and
// none of it goes.
class FileRemoval {
 public:
  virtual ~FileRemoval() = default;

  // The directory with everything in it; a link or file at the target is removed as
  // itself. Nothing happens when nothing is there.
  virtual void RemoveTree(const std::filesystem::path& target,
                          const std::filesystem::path& anchor) = 0;
  // The directory only when it is empty; a link there is refused, not followed.
  virtual void RemoveEmptyDirectory(const std::filesystem::path& directory,
                                    const std::filesystem::path& anchor) = 0;
  // One file (or a link, as itself); a directory there is refused.
  virtual void RemoveFile(const std::filesystem::path& file,
                          const std::filesystem::path& anchor) = 0;
};

// The removal through the program's file interface (common::fs::Files()), so that the
// machine's rules hold for it: a tree that holds a file in use goes as a whole or not at
// all. The way down from the anchor is examined level by level, a link refused; the tree
// itself goes by the interface's RemoveTree, which follows no link inside it.
class NoFollowFileRemoval final : public FileRemoval {
 public:
  void RemoveTree(const std::filesystem::path& target,
                  const std::filesystem::path& anchor) override;
  void RemoveEmptyDirectory(const std::filesystem::path& directory,
                            const std::filesystem::path& anchor) override;
  void RemoveFile(const std::filesystem::path& file, const std::filesystem::path& anchor) override;
};

}  // namespace morvantel::core::uninstall
