/*
 * Makes folders and opens, moves and deletes files, turning system errors into log lines and a
 * plain result. openFileForWriting joins its name to the recorded user folder, so ensureUserFolder
 * has to succeed first for output to land there. deleteFile and moveFile use their paths as given.
 */
#include "core/user_folder.h"

#include <string>

#include "core/file_sources.h"
#include "core/file_streams.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/file_names.h"

namespace qh {
namespace {

// Looks at a link itself rather than its target, so a link that leads nowhere still counts as
// existing and moveFile treats its name as taken.
bool pathExists(const std::string& path) {
  return pathKind(path, /*followLinks=*/false) != PathKind::Missing;
}

bool isFolder(const std::string& path) { return pathKind(path) == PathKind::Folder; }

}  // namespace

bool makeFolders(std::string_view path) {
  const std::string whole(path);
  // No folder is made of the root ("/", "C:/") or a part of it.
  const std::size_t root = pathRootLength(whole);
  // For "a/b/c" the loop makes "a" and "a/b"; the call after it makes the whole path.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!isPathSeparator(whole[i]) || i < root) continue;
    const std::string prefix = whole.substr(0, i);
    const FileError error = makeFolder(prefix);
    // A failure here does not end the loop. Creating an existing parent can be denied while the
    // folders below it can still be made, so the last call alone decides the result.
    if (error && error.kind != FileErrorKind::AlreadyExists &&
        error.kind != FileErrorKind::AccessDenied)
      logWarning(prefix + ": " + fileErrorText(error));
  }
  const FileError error = makeFolder(whole);
  if (!error || error.kind == FileErrorKind::AlreadyExists) return true;
  logWarning(whole + ": " + fileErrorText(error));
  return false;
}

bool ensureUserFolder(std::string_view path) {
  const std::string folder = withoutTrailingSeparator(path);
  const bool ready = pathExists(folder) ? isFolder(folder) : makeFolders(folder);
  // Recorded only on success, so a failed call leaves the former user folder in place.
  if (ready) setUserFolderPath(folderPath(path));
  return ready;
}

StreamPtr openFileForWriting(std::string_view name) {
  const std::string fullPath = userFolderPath() + std::string(name);
  std::string parent = withoutTrailingSeparator(parentFolder(fullPath));
  // A bare name with an empty user folder has no parent part; "." lets the checks below look at
  // the current folder.
  if (parent.empty()) parent = ".";
  if (pathExists(parent) ? !isFolder(parent) : !makeFolders(parent)) return nullStreamPtr();
  FileError error;
  StreamPtr writer = openFileWriter(fullPath, std::string(name), &error);
  if (isNullStream(writer)) logWarning(std::string(name) + ": " + fileErrorText(error));
  return writer;
}

bool deleteFile(std::string_view path) {
  const std::string target(path);
  const FileError error = removeFileOrFolder(target);
  if (!error || error.kind == FileErrorKind::NotFound) return true;
  logError("Could not delete '" + target + "'");
  return false;
}

bool moveFile(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  const std::string failure = "Could not move '" + source + "' to '" + target + "'";
  // Tested before the source, so a taken target is a failure even when there is nothing to move.
  if (pathExists(target)) {
    logError(failure);
    return false;
  }
  if (!pathExists(source)) return true;
  // A true result means the rename failed. The check above can be out of date by now, so the
  // rename itself must refuse an existing target.
  if (renameWithoutReplacing(source, target)) {
    logError(failure);
    return false;
  }
  return true;
}

StreamPtr openPipelineCacheFile() { return openFromFolderSources("VkPipelineCache"); }

}  // namespace qh
