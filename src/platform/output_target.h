// Where a drawing named by the user is written, and whether the user may
// write it there. Both programs replace a regular file as an editor's safe
// save does (a new file beside it, renamed over it when complete) and write
// anything else (a device, a pipe, standard output) directly.
//
// Symbolic links are followed to the file they lead to, so the rename lands
// on that file and the link stays a link; a link whose end is missing leads
// to a new file of that name, as a shell's ">" creates it. A link inside
// /proc (such as /proc/self/fd/1, or /dev/stdout that leads there) names an
// open file rather than a path, so it is written directly.
#ifndef OBL_PLATFORM_OUTPUT_TARGET_H_
#define OBL_PLATFORM_OUTPUT_TARGET_H_

#include <sys/stat.h>

#include <string>

#include "platform/run_error.h"

namespace obl {

enum class OutputWay {
  kReplace,  // a regular file, existing or not: written beside, then renamed
  kDirect,   // anything else: opened and written as it is
};

struct OutputTarget {
  OutputWay way = OutputWay::kDirect;
  // kReplace: the file the links lead to, its folder ("." for a bare name)
  // and its name in that folder. kDirect: path is the name as given.
  std::string path;
  std::string folder;
  std::string base;
  bool exists = false;    // something is there (links followed)
  struct stat status {};  // its status when it exists
};

// Links followed at most, as the kernel's own limit.
inline constexpr int kMaxOutputLinks = 40;

// Resolves name (not "-") into *target. A link in a folder that is sticky
// and writable by all (such as /tmp) is followed only when it belongs to the
// user or to the folder's owner, the rule of Linux's fs.protected_symlinks,
// applied whatever that setting: otherwise EACCES. Fails with the system's
// error number (kCreate) when a name on the way cannot be examined or read,
// ELOOP after kMaxOutputLinks links.
RunError ResolveOutputTarget(const std::string& name, OutputTarget* target);

// For a kReplace target: whether a plain ">" could write it and its folder
// take the new file by rename, checked before any work is done. Refuses a
// folder the user cannot write in or search, an existing file the user
// cannot write (root can write a read-only one), and in a sticky folder a
// file of another user that the user does not own the folder of (unless
// root). The error (kCreate, shown under name) carries the system's error
// number: EACCES for these refusals, EROFS on a read-only file system.
RunError CheckOutputReplaceable(const std::string& name, const OutputTarget& target);

// Which regular file a name stands for, so that two names of one file are
// told from two files: one that is there by its device and inode (links
// followed), one not there yet by its folder's device and inode and its
// name in that folder (a link whose end is missing: by where it leads).
// Anything else (a device, a pipe, a name that cannot be resolved) is not
// known, and the same as nothing.
struct FileIdentity {
  bool known = false;
  bool exists = false;
  dev_t device = 0;  // the file's, or its folder's when it is not there yet
  ino_t inode = 0;
  std::string base;  // its name in the folder, when it is not there yet
};

// The identity of a resolved target.
FileIdentity TargetIdentity(const OutputTarget& target);

// The identity of name ("-" is not one), resolved as ResolveOutputTarget does.
FileIdentity NameIdentity(const std::string& name);

// The identity of an open file, by its status.
FileIdentity OpenFileIdentity(const struct stat& status);

// Whether both are known and the same file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace obl

#endif  // OBL_PLATFORM_OUTPUT_TARGET_H_
