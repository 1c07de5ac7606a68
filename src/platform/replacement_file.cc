#include "platform/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/process.h"

namespace obl {
namespace {

// What a signal handler needs to remove the temporary file.
volatile sig_atomic_t g_pending = 0;
int g_pending_folder_fd = -1;
char g_pending_name[NAME_MAX + 1];

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kNameAttempts = 100;

void FillRandomLetters(std::string* name) {
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                   static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(now.tv_sec);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  const size_t at = name->size() - sizeof bytes;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    (*name)[at + i] = kNameLetters[bytes[i] % (sizeof kNameLetters - 1)];
  }
}

// Opens the folder for reading, so it can be synced; a folder the user may
// write in but not list is opened for paths only.
int OpenFolder(const std::string& folder, bool* syncable) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *syncable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

void CloseFolder(ReplacementFile* replacement) {
  if (replacement->folder_fd >= 0) close(replacement->folder_fd);
  replacement->folder_fd = -1;
}

void SetPending(int folder_fd, const std::string& name) {
  std::memcpy(g_pending_name, name.c_str(), name.size() + 1);
  g_pending_folder_fd = folder_fd;
  g_pending = 1;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string TemporaryNamePattern(const std::string& base, long name_max) {
  const std::string long_form = "." + base + ".obl-XXXXXX";
  return static_cast<long>(long_form.size()) <= name_max ? long_form : ".obl-XXXXXX";
}

RunError StartReplacement(const OutputTarget& target, const std::string& shown_name,
                          ReplacementFile* replacement, TextFile* file) {
  *replacement = ReplacementFile{};
  replacement->base = target.base;
  replacement->folder_fd = OpenFolder(target.folder, &replacement->folder_syncable);
  if (replacement->folder_fd < 0) {
    return SystemError(Operation::kCreate, shown_name, errno, "cannot create a file beside");
  }
  long name_max = fpathconf(replacement->folder_fd, _PC_NAME_MAX);
  if (name_max <= 0 || name_max > NAME_MAX) name_max = NAME_MAX;
  std::string name = TemporaryNamePattern(target.base, name_max);

  // No fatal signal between the file's creation and its registration.
  const sigset_t fatal = FatalSignalSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &fatal, &old_mask);
  int fd = -1;
  int saved_errno = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0 && saved_errno == EEXIST; ++attempt) {
    FillRandomLetters(&name);
    fd =
        openat(replacement->folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    saved_errno = errno;
  }
  if (fd >= 0) SetPending(replacement->folder_fd, name);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (fd < 0) {
    CloseFolder(replacement);
    return SystemError(Operation::kCreate, shown_name, saved_errno, "cannot create a file beside");
  }
  replacement->temporary = name;
  file->fd = fd;
  file->name = shown_name;
  file->owned = true;

  mode_t mode = NewFileMode();
  if (target.exists) {
    // The owner first: a change of owner may clear mode bits.
    if (fchown(fd, target.status.st_uid, target.status.st_gid) != 0) {
      (void)!fchown(fd, static_cast<uid_t>(-1), target.status.st_gid);
    }
    mode = target.status.st_mode & 0777;
  }
  if (fchmod(fd, mode) != 0) {
    const int saved = errno;
    AbandonReplacement(replacement, file);
    return SystemError(Operation::kCreate, shown_name, saved, "cannot set the mode of");
  }
  return {};
}

RunError FinishReplacement(ReplacementFile* replacement, TextFile* file, bool sync) {
  RunError error;
  if (sync && fsync(file->fd) != 0) {
    if (errno == ENOSPC || errno == EDQUOT) {
      error.code = kErrorShortWrite;
      error.operation = Operation::kWrite;
      error.file = file->name;
      error.what = "disk full: the data could not be stored";
    } else {
      error = SystemError(Operation::kWrite, file->name, errno, "cannot write to the disk");
    }
  }
  const RunError close_error = CloseTextFile(file);
  if (error.ok()) error = close_error;
  if (!error.ok()) {
    AbandonReplacement(replacement, file);
    return error;
  }
  // A signal after the rename must not remove a file of the new name's
  // folder that happens to take the temporary name.
  const sigset_t fatal = FatalSignalSet();
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &fatal, &old_mask);
  const int renamed = renameat(replacement->folder_fd, replacement->temporary.c_str(),
                               replacement->folder_fd, replacement->base.c_str());
  const int saved_errno = errno;
  if (renamed == 0) g_pending = 0;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (renamed != 0) {
    AbandonReplacement(replacement, file);
    return SystemError(Operation::kCreate, file->name, saved_errno, "cannot replace");
  }
  if (sync && replacement->folder_syncable) (void)fsync(replacement->folder_fd);
  CloseFolder(replacement);
  return {};
}

void AbandonReplacement(ReplacementFile* replacement, TextFile* file) {
  (void)CloseTextFile(file);  // the file is removed: its close has nothing left to lose
  RemovePendingReplacement();
  CloseFolder(replacement);
}

void RemovePendingReplacement() {
  if (g_pending) {
    unlinkat(g_pending_folder_fd, g_pending_name, 0);
    g_pending = 0;
  }
}

}  // namespace obl
