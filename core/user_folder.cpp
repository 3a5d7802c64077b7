#include "core/user_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_sources.h"
#include "core/file_streams.h"
#include "core/log.h"
#include "core/paths.h"

namespace qh {
namespace {

std::string systemErrorText(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

// C paths end at the first zero byte: a name holding one names another file.
bool usablePath(const std::string& path) { return path.find('\0') == std::string::npos; }

bool pathExists(const std::string& path) {
  struct stat status;
  return usablePath(path) && lstat(path.c_str(), &status) == 0;
}

bool isFolder(const std::string& path) {
  struct stat status;
  return usablePath(path) && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir that reports errno, or 0 on success.
int makeFolder(const std::string& path) {
  if (!usablePath(path)) return EINVAL;
  return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
}

// Renames without ever replacing `to`. Where the file system cannot refuse
// replacement itself, a hard link does (it fails on an existing name).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());
    return error;
  }
  return 0;
}

}  // namespace

bool makeFolders(std::string_view path) {
  const std::string whole(path);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!isPathSeparator(whole[i]) || i == 0) continue;  // "/a": no prefix before the root
    const std::string prefix = whole.substr(0, i);
    const int error = makeFolder(prefix);
    if (error != 0 && error != EEXIST && error != EACCES)
      logWarning(prefix + ": " + systemErrorText(error));
  }
  const int error = makeFolder(whole);
  if (error == 0 || error == EEXIST) return true;
  logWarning(whole + ": " + systemErrorText(error));
  return false;
}

bool ensureUserFolder(std::string_view path) {
  const std::string folder = withoutTrailingSeparator(path);
  const bool ready = pathExists(folder) ? isFolder(folder) : makeFolders(folder);
  if (ready) setUserFolderPath(folderPath(path));
  return ready;
}

StreamPtr openFileForWriting(std::string_view name) {
  const std::string fullPath = userFolderPath() + std::string(name);
  std::string parent = withoutTrailingSeparator(parentFolder(fullPath));
  if (parent.empty()) parent = ".";
  if (pathExists(parent) ? !isFolder(parent) : !makeFolders(parent)) return nullStreamPtr();
  int error = 0;
  StreamPtr writer = usablePath(fullPath) ? openFileWriter(fullPath, std::string(name), &error)
                                          : (error = EINVAL, nullStreamPtr());
  if (isNullStream(writer)) logWarning(std::string(name) + ": " + systemErrorText(error));
  return writer;
}

bool deleteFile(std::string_view path) {
  const std::string target(path);
  if (usablePath(target) && std::remove(target.c_str()) == 0) return true;
  if (usablePath(target) && errno == ENOENT) return true;
  logError("Could not delete '" + target + "'");
  return false;
}

bool moveFile(std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target(to);
  const std::string failure = "Could not move '" + source + "' to '" + target + "'";
  if (pathExists(target)) {
    logError(failure);
    return false;
  }
  if (!pathExists(source)) return true;
  if (renameNoReplace(source, target) != 0) {
    logError(failure);
    return false;
  }
  return true;
}

StreamPtr openPipelineCacheFile() { return openFromFolderSources("VkPipelineCache"); }

}  // namespace qh
