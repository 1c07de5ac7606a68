// A new file that replaces a regular file only once it is complete, as an
// editor's safe save does: it is written under a temporary name in the
// target's folder and renamed onto the target at the end, so a run that
// fails or is stopped leaves the earlier file as it was. The new file is a
// new inode: other hard links of the target keep the old content.
//
// At most one replacement is pending in a process at a time; a signal
// handler removes it with RemovePendingReplacement.
#ifndef OBL_PLATFORM_REPLACEMENT_FILE_H_
#define OBL_PLATFORM_REPLACEMENT_FILE_H_

#include <string>

#include "platform/output_target.h"
#include "platform/run_error.h"
#include "platform/text_file.h"

namespace obl {

struct ReplacementFile {
  int folder_fd = -1;            // the target's folder
  bool folder_syncable = false;  // opened for reading, so fsync works on it
  std::string temporary;         // the temporary file's name in the folder
  std::string base;              // the target's name in the folder
};

// The temporary name for a target named base: ".BASE.obl-XXXXXX" when that
// fits in name_max bytes, else the short ".obl-XXXXXX", which fits wherever
// a name of one byte does. The X's are left for the caller to fill.
std::string TemporaryNamePattern(const std::string& base, long name_max);

// Creates the temporary file for target (a kReplace one) and opens it in
// *file (fd owned, named shown_name in messages). Its mode is the target's
// permission bits without the set-user-ID and set-group-ID bits, or 0666
// less the umask for a new target; an existing target's owner and group
// are kept as far as the process may set them (root: both; others: the
// group if they belong to it; else the process's own). The fatal signals
// are blocked until the file is registered for RemovePendingReplacement.
// On failure nothing is left behind; a mode that cannot be set is an error.
RunError StartReplacement(const OutputTarget& target, const std::string& shown_name,
                          ReplacementFile* replacement, TextFile* file);

// Completes the replacement: with sync, the file's data reach the disk
// (fsync) before the rename and the folder's entry after it, so a power loss
// leaves the earlier file or the new one, never an empty one. Closes *file.
// A failed fsync with ENOSPC or EDQUOT is error 101, as a full disk on
// write. On failure the temporary file is removed and the target untouched;
// a failed fsync of the folder after the rename is not a failure (the new
// file is in place, and some file systems cannot sync a folder).
RunError FinishReplacement(ReplacementFile* replacement, TextFile* file, bool sync);

// Closes *file and removes the temporary file; the target stays as it was.
void AbandonReplacement(ReplacementFile* replacement, TextFile* file);

// Removes the pending temporary file, if any. Async-signal-safe.
void RemovePendingReplacement();

}  // namespace obl

#endif  // OBL_PLATFORM_REPLACEMENT_FILE_H_
