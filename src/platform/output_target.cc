#include "platform/output_target.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace obl {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OnProcFileSystem(const std::string& folder) {
  struct statfs info {};
  return statfs(folder.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

bool StickyAndWritableByAll(const struct stat& folder) {
  return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

void SetReplace(const std::string& path, OutputTarget* target) {
  target->way = OutputWay::kReplace;
  target->path = path;
  target->folder = FolderOf(path);
  target->base = BaseOf(path);
}

void SetDirect(const std::string& name, OutputTarget* target) {
  target->way = OutputWay::kDirect;
  target->path = name;
  target->folder.clear();
  target->base.clear();
  target->exists = stat(name.c_str(), &target->status) == 0;
}

}  // namespace

RunError ResolveOutputTarget(const std::string& name, OutputTarget* target) {
  *target = OutputTarget{};
  std::string path = name;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) return SystemError(Operation::kCreate, name, errno, "cannot create");
      // "out/" names a folder: let the open say what is wrong with it.
      if (BaseOf(path).empty()) {
        SetDirect(name, target);
      } else {
        SetReplace(path, target);
      }
      return {};
    }
    if (!S_ISLNK(status.st_mode)) {
      if (S_ISREG(status.st_mode)) {
        SetReplace(path, target);
        target->exists = true;
        target->status = status;
      } else {
        SetDirect(name, target);
      }
      return {};
    }
    if (links == kMaxOutputLinks) {
      return SystemError(Operation::kCreate, name, ELOOP, "cannot create");
    }
    const std::string folder = FolderOf(path);
    if (OnProcFileSystem(folder)) {
      SetDirect(name, target);
      return {};
    }
    struct stat folder_status {};
    if (stat(folder.c_str(), &folder_status) != 0) {
      return SystemError(Operation::kCreate, name, errno, "cannot create");
    }
    if (StickyAndWritableByAll(folder_status) && status.st_uid != geteuid() &&
        status.st_uid != folder_status.st_uid) {
      return SystemError(Operation::kCreate, name, EACCES,
                         "will not follow a link of another user in a sticky folder");
    }
    char text[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), text, sizeof text);
    if (size < 0) return SystemError(Operation::kCreate, name, errno, "cannot read the link");
    if (static_cast<size_t>(size) == sizeof text) {
      return SystemError(Operation::kCreate, name, ENAMETOOLONG, "cannot read the link");
    }
    const std::string leads_to(text, static_cast<size_t>(size));
    path = leads_to[0] == '/' || path.find('/') == std::string::npos ? leads_to
                                                                     : folder + "/" + leads_to;
  }
}

RunError CheckOutputReplaceable(const std::string& name, const OutputTarget& target) {
  if (faccessat(AT_FDCWD, target.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return SystemError(Operation::kCreate, name, errno, "cannot create a file beside");
  }
  if (!target.exists) return {};
  if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return SystemError(Operation::kCreate, name, errno, "cannot write");
  }
  struct stat folder {};
  if (stat(target.folder.c_str(), &folder) != 0) {
    return SystemError(Operation::kCreate, name, errno, "cannot create a file beside");
  }
  // The rename would fail with EPERM there, after the whole conversion.
  const uid_t user = geteuid();
  if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && user != target.status.st_uid &&
      user != folder.st_uid) {
    return SystemError(Operation::kCreate, name, EACCES,
                       "cannot replace a file of another user in a sticky folder");
  }
  return {};
}

FileIdentity OpenFileIdentity(const struct stat& status) {
  FileIdentity identity;
  if (!S_ISREG(status.st_mode)) return identity;
  identity.known = identity.exists = true;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  return identity;
}

FileIdentity TargetIdentity(const OutputTarget& target) {
  if (target.exists) return OpenFileIdentity(target.status);
  FileIdentity identity;
  struct stat folder {};
  if (target.way != OutputWay::kReplace || stat(target.folder.c_str(), &folder) != 0) {
    return identity;
  }
  identity.known = true;
  identity.device = folder.st_dev;
  identity.inode = folder.st_ino;
  identity.base = target.base;
  return identity;
}

FileIdentity NameIdentity(const std::string& name) {
  OutputTarget target;
  if (!ResolveOutputTarget(name, &target).ok()) return {};
  return TargetIdentity(target);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
         a.base == b.base;
}

}  // namespace obl
