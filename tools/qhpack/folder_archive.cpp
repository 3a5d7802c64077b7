/*
 * Writes a folder as a zip or a gzip-compressed tar through libarchive. writeFolderArchive sets up
 * the format, opens the output file and lets writeEntries walk the folder, while libarchive hands
 * its output to writeBytes, which puts it into the ofstream. Each step runs only while no problem
 * has come up, and the first problem is the one returned. The writer has to be freed before the
 * output stream is closed, because freeing it can still write.
 */
#include "tools/qhpack/folder_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/utf8_paths.h"

namespace qh::tools {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFreer {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// The archive's bytes go through a stream of ours, which opens a UTF-8
// path the same way on every system.
la_ssize_t writeBytes(archive*, void* stream, const void* bytes, size_t size) {
  auto& out = *static_cast<std::ofstream*>(stream);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  // A result of -1 tells libarchive that the write failed, and its next call reports the error.
  return out ? static_cast<la_ssize_t>(size) : -1;
}

std::string problemOf(archive* writer, const fs::path& archivePath) {
  // The text can be null, hence the plain "failed".
  const char* text = archive_error_string(writer);
  return "cannot write '" + genericUtf8FromPath(archivePath) + "': " + (text ? text : "failed");
}

std::string writeEntries(archive* writer, const fs::path& folder, const fs::path& archivePath) {
  std::vector<fs::path> paths{folder};
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    paths.push_back(it->path());
  if (error) return "cannot read the folder '" + genericUtf8FromPath(folder) + "'";
  // The folder itself stays first. Paths compare part by part, so a directory sorts ahead of what
  // it holds and its entry comes before theirs.
  std::sort(paths.begin() + 1, paths.end());
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::vector<char> buffer(1 << 16);
  for (const fs::path& path : paths) {
    // For the folder out/game the file out/game/data/a.txt is named "game/data/a.txt". The folder
    // must come without a trailing separator, since its filename() would then be empty.
    const std::string name = genericUtf8FromPath(
        path == folder ? folder.filename() : folder.filename() / path.lexically_relative(folder));
    const fs::file_status status = fs::status(path, error);
    if (error) return "cannot read '" + genericUtf8FromPath(path) + "'";
    const bool directory = fs::is_directory(status);
    std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), (directory ? name + "/" : name).c_str());
    archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
    const bool runnable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    // Directories and files their owner may execute get 0755, other files 0644; further permission
    // bits are not carried over.
    archive_entry_set_perm(entry.get(), directory || runnable ? 0755 : 0644);
    archive_entry_set_mtime(entry.get(), now, 0);
    std::uintmax_t size = 0;
    if (!directory) {
      size = fs::file_size(path, error);
      if (error) return "cannot read '" + genericUtf8FromPath(path) + "'";
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    }
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
      return problemOf(writer, archivePath);
    if (directory) continue;
    std::ifstream in(path, std::ios::binary);
    // Exactly the size announced in the header has to follow it. A file of 150000 bytes goes in
    // pieces of 65536, 65536 and 18928; one that has become shorter since fails the read and is
    // refused.
    for (std::uintmax_t left = size; left > 0;) {
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uintmax_t>(left, buffer.size()));
      if (!in.read(buffer.data(), static_cast<std::streamsize>(chunk)))
        return "cannot read '" + genericUtf8FromPath(path) + "'";
      if (archive_write_data(writer, buffer.data(), chunk) != static_cast<la_ssize_t>(chunk))
        return problemOf(writer, archivePath);
      left -= chunk;
    }
  }
  return {};
}

}  // namespace

std::string writeFolderArchive(const fs::path& folder, const fs::path& archivePath,
                               FolderArchiveFormat format) {
  std::unique_ptr<archive, ArchiveCloser> writer(archive_write_new());
  const bool set =
      format == FolderArchiveFormat::Zip
          ? archive_write_set_format_zip(writer.get()) == ARCHIVE_OK &&
                archive_write_set_options(writer.get(), "zip:compression=deflate") == ARCHIVE_OK
          : archive_write_set_format_pax_restricted(writer.get()) == ARCHIVE_OK &&
                archive_write_add_filter_gzip(writer.get()) == ARCHIVE_OK;
  // No padding of the last block: a gzip stream padded with zeros is
  // "trailing garbage" to gzip's own check.
  if (!set || archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK)
    return problemOf(writer.get(), archivePath);
  // Opened after the format is set up, so a failure there leaves an existing file at this path
  // untouched.
  std::ofstream out(archivePath, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot write '" + genericUtf8FromPath(archivePath) + "'";
  std::string problem;
  if (archive_write_open(writer.get(), &out, nullptr, writeBytes, nullptr) != ARCHIVE_OK)
    problem = problemOf(writer.get(), archivePath);
  if (problem.empty()) problem = writeEntries(writer.get(), folder, archivePath);
  // Closing writes the end of the archive, so a failure here counts like one in an entry.
  if (problem.empty() && archive_write_close(writer.get()) != ARCHIVE_OK)
    problem = problemOf(writer.get(), archivePath);
  // Freed by hand and not left to the destructors: out was declared later and would be destroyed
  // first, while archive_write_free closes an archive that is still open and can call writeBytes
  // on the way.
  writer.reset();
  out.close();
  // Closing flushes what the stream still buffers, so a full disk may show only now.
  if (problem.empty() && !out) problem = "cannot write '" + genericUtf8FromPath(archivePath) + "'";
  if (!problem.empty()) {
    std::error_code ignored;
    fs::remove(archivePath, ignored);
  }
  return problem;
}

}  // namespace qh::tools
