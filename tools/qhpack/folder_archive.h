#pragma once

// A folder written as one archive file for a player to download: a zip or
// a gzip-compressed tar, written through libarchive.

#include <filesystem>
#include <string>

namespace qh::tools {

enum class FolderArchiveFormat { Zip, TarGz };

// Writes `folder` and everything under it into `archive`, each entry named
// by the folder's own name and its path below it ("game-linux/arch.qha"),
// as a player's unpacking tool makes the folder again. Files keep whether
// they may be executed. "" on success; else the refusal, and no archive
// is left behind.
std::string writeFolderArchive(const std::filesystem::path& folder,
                               const std::filesystem::path& archive, FolderArchiveFormat format);

}  // namespace qh::tools
