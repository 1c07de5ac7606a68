/*
 * Reads text line by line and writes it through a buffer, over POSIX descriptors or over the
 * memory hooks of a file record. Input goes from ReadBytes through Refill into the reader's
 * buffer, where NextLineSlow cuts the lines that the inline fast path could not finish. Output
 * gathers in a buffer that AppendSlow and FlushOutput pass to WriteBytes. RemoveUnwrittenFile
 * compares the open descriptor with the name, so it has to come before CloseTextFile.
 */
#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/terminal.h"

namespace obl {
namespace {

constexpr char kCtrlZ = 26;

// A call cut short by a signal is made again, but not after Ctrl-C (the
// break flag): its EINTR goes up then, and the exit point takes it for the
// break.
bool RetryAfter(int saved_errno) { return saved_errno == EINTR && !BreakPending(); }

RunError ShortWrite(const std::string& name, Operation operation) {
  RunError error;
  error.code = kErrorShortWrite;
  error.operation = operation;
  error.file = name;
  error.what = "disk full: the write stored fewer bytes than asked";
  return error;
}

// Moves the unread bytes to the front and reads more after them.
bool Refill(LineReader& r) {
  // With pos 10 and end 15, five bytes move to the front and the read fills from offset 5. The two
  // ranges may overlap, hence memmove.
  if (r.pos > 0) {
    std::memmove(r.buffer.get(), r.buffer.get() + r.pos, r.end - r.pos);
    r.end -= r.pos;
    r.pos = 0;
  }
  size_t got = 0;
  r.error = ReadBytes(*r.file, r.buffer.get() + r.end, r.capacity - r.end, &got);
  if (!r.error.ok()) return false;
  // Zero bytes mean the end only because NextLineSlow does not call this with a full buffer, when
  // zero bytes would be asked for.
  if (got == 0) r.file_done = true;
  r.end += got;
  r.bytes_read += got;
  if (r.on_read != nullptr && !r.on_read(r.on_read_context, r.bytes_read)) {
    r.error = SystemError(Operation::kRead, r.file->name, EINTR, "cannot read");
    return false;
  }
  return true;
}

}  // namespace

RunError OpenTextFileForReading(const std::string& path, TextFile* file) {
  file->name = path;
  if (path == "-") {
    file->fd = STDIN_FILENO;
    file->owned = false;
    return {};
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a FIFO's waits for its writer
  } while (fd < 0 && RetryAfter(errno));
  if (fd < 0) return SystemError(Operation::kOpen, path, errno, "cannot open for reading");
  file->fd = fd;
  file->owned = true;
  return {};
}

RunError CreateTextFile(const std::string& path, TextFile* file) {
  file->name = path;
  if (path == "-") {
    file->fd = STDOUT_FILENO;
    file->owned = false;
    return {};
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SystemError(Operation::kCreate, path, errno, "cannot create");
  file->fd = fd;
  file->owned = true;
  return {};
}

RunError CreateTextFileKeepingContent(const std::string& path, TextFile* file) {
  file->name = path;
  file->created = false;
  // O_EXCL tells a file made here from one that was there. No fatal signal
  // comes between the making and the marking for removal.
  const sigset_t fatal = FatalSignalSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &fatal, &previous);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // Kept at once, since the calls below may change errno before it is tested.
  const int create_errno = errno;
  if (fd >= 0) SetEmergencyRemoval(fd, path);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd >= 0) {
    file->created = true;
  } else if (create_errno != EEXIST) {
    return SystemError(Operation::kCreate, path, create_errno, "cannot create");
  } else {
    // There already, or a link (which the exclusive create does not follow).
    do {
      // Neither O_CREAT nor O_TRUNC: the content must survive until EmptyTextFile. created stays
      // false, so RemoveUnwrittenFile leaves this file alone.
      fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // a FIFO's waits for its reader
    } while (fd < 0 && RetryAfter(errno));
    if (fd < 0 && errno == ENOENT) {
      // A link to a missing file: made through the link, as a shell's > does.
      do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      } while (fd < 0 && RetryAfter(errno));
    }
    if (fd < 0) return SystemError(Operation::kCreate, path, errno, "cannot create");
  }
  file->fd = fd;
  file->owned = true;
  return {};
}

bool UnlinkIfEmpty(int fd, const char* path) {
  struct stat open_file;
  struct stat named;
  if (fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode) || open_file.st_size != 0) {
    return false;
  }
  // Device and inode together identify a file. lstat looks at a link itself, so a symbolic link at
  // path does not match and stays.
  if (lstat(path, &named) != 0 || named.st_dev != open_file.st_dev ||
      named.st_ino != open_file.st_ino) {
    return false;
  }
  return unlink(path) == 0;
}

bool RemoveUnwrittenFile(TextFile* file) {
  if (!file->created || file->fd < 0) return false;
  const bool removed = UnlinkIfEmpty(file->fd, file->name.c_str());
  // Cleared whether or not the unlink worked, so no later signal acts on a descriptor number that
  // may be closed and reused.
  SetEmergencyRemoval(-1, {});
  return removed;
}

void KeepCreatedFile(TextFile* file) {
  if (file->created) SetEmergencyRemoval(-1, {});
}

RunError EmptyTextFile(TextFile& file) {
  // ftruncate leaves the file offset where it was. Without the lseek, a write after 100 earlier
  // bytes would start at offset 100, behind a hole of zeros.
  if (ftruncate(file.fd, 0) != 0 || lseek(file.fd, 0, SEEK_SET) != 0) {
    return SystemError(Operation::kCreate, file.name, errno, "cannot empty");
  }
  return {};
}

RunError CloseTextFile(TextFile* file) {
  if (!file->owned || file->fd < 0) return {};
  const int fd = file->fd;
  // Forgotten before the close, because Linux releases the descriptor even when close reports an
  // error; a second try could close a number since given to another file.
  file->fd = -1;
  file->owned = false;
  if (close(fd) != 0) {
    // A network or delayed-allocation file system may report the full disk
    // only here.
    if (errno == ENOSPC || errno == EDQUOT) return ShortWrite(file->name, Operation::kClose);
    return SystemError(Operation::kClose, file->name, errno, "cannot close");
  }
  return {};
}

RunError ReadBytes(TextFile& file, char* buffer, size_t capacity, size_t* got) {
  if (file.read_from != nullptr) return file.read_from(file.memory_context, buffer, capacity, got);
  for (;;) {
    const ssize_t n = read(file.fd, buffer, capacity);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return {};
    }
    if (!RetryAfter(errno)) return SystemError(Operation::kRead, file.name, errno, "cannot read");
  }
}

RunError WriteBytes(TextFile& file, const char* data, size_t size) {
  if (file.write_to != nullptr) {
    file.write_to(file.memory_context, data, size);
    return {};
  }
  size_t done = 0;
  // A write may store only a part. If 60 of 100 bytes go through, the next turn asks for the other
  // 40, and a full disk then shows as ENOSPC.
  while (done < size) {
    const ssize_t n = write(file.fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && RetryAfter(errno)) continue;
    if (n == 0 || errno == ENOSPC || errno == EDQUOT)
      return ShortWrite(file.name, Operation::kWrite);
    return SystemError(Operation::kWrite, file.name, errno, "cannot write");
  }
  // Reached only when all the bytes are stored; a write that fails halfway tells the hook nothing.
  if (file.on_written != nullptr) file.on_written(file.on_written_context, data, size);
  return {};
}

void InitLineReader(LineReader* reader, TextFile* file, size_t capacity) {
  if (capacity < kMinBufferBytes) capacity = kMinBufferBytes;
  reader->file = file;
  reader->buffer = std::make_unique_for_overwrite<char[]>(capacity + kBufferSlack);
  reader->capacity = capacity;
  reader->pos = reader->end = 0;
  reader->file_done = reader->skip_lf = reader->in_long_line = false;
  reader->line_number = 0;
  reader->bytes_read = 0;
  reader->error = {};
}

// Each turn drops a pending LF, looks for a line end from scan on, and either returns a piece or
// refills and looks again. With capacity 100, a line of exactly 100 bytes gives a piece of 100
// with continues set, then an empty piece that ends it.
bool NextLineSlow(LineReader& r, LineView* line) {
  size_t scan = r.pos;  // bytes before scan hold no line end
  for (;;) {
    if (r.skip_lf && r.pos < r.end) {
      if (r.buffer[r.pos] == '\n') ++r.pos;
      r.skip_lf = false;
      scan = r.pos;
    }
    char* base = r.buffer.get();
    const char* hit = FindLineSpecial(base + scan, base + r.end);
    if (hit < base + r.end && *hit == kCtrlZ) {
      // The input ends here: forget the Ctrl-Z and everything after it.
      r.end = static_cast<size_t>(hit - base);
      // With end cut back, the code below delivers what stood before the Ctrl-Z as the last line:
      // AB, Ctrl-Z, CD gives AB and then the end.
      r.file_done = true;
    } else if (hit < base + r.end) {
      const size_t at = static_cast<size_t>(hit - base);
      line->data = base + r.pos;
      line->size = at - r.pos;
      line->continues = false;
      if (!r.in_long_line) ++r.line_number;
      r.in_long_line = false;
      r.pos = at + 1;
      if (*hit == '\r') {
        if (r.pos < r.end) {
          if (base[r.pos] == '\n') ++r.pos;
        } else {
          r.skip_lf = true;
        }
      }
      return true;
    }
    // No line end among the bytes held.
    if (r.file_done || (r.pos == 0 && r.end == r.capacity)) {
      if (r.pos == r.end && !r.in_long_line) return false;
      line->data = base + r.pos;
      line->size = r.end - r.pos;
      // Input that ends inside a long line still gives a last piece, perhaps an empty one, with
      // continues false, so the caller sees the line closed.
      line->continues = !r.file_done;
      if (!r.in_long_line) ++r.line_number;
      r.in_long_line = line->continues;
      r.pos = r.end;
      return true;
    }
    // Refill shifts the unread bytes to 0, and they need no second search: pos 10 and end 15 give
    // scan 5.
    scan = r.end - r.pos;
    if (!Refill(r)) return false;
    if (r.skip_lf && r.pos == r.end && r.file_done) r.skip_lf = false;
  }
}

void InitOutputBuffer(OutputBuffer* out, TextFile* file, size_t capacity) {
  out->file = file;
  out->buffer = std::make_unique_for_overwrite<char[]>(capacity + kBufferSlack);
  out->capacity = capacity;
  out->used = 0;
  out->bytes_written = 0;
  out->error = {};
}

bool FlushOutput(OutputBuffer& out) {
  if (!out.error.ok()) return false;
  if (out.used == 0) return true;
  out.error = WriteBytes(*out.file, out.buffer.get(), out.used);
  if (out.error.ok()) out.bytes_written += out.used;
  // Emptied even on failure: the error stays set, so the lost bytes are neither sent again nor
  // followed by others.
  out.used = 0;
  return out.error.ok();
}

// With capacity 100 and 90 used, 20 bytes flush the 90 and are then buffered, while 150 bytes
// flush and go straight to WriteBytes. A size above capacity cannot fit, so held bytes are flushed
// first and the order is kept.
bool AppendSlow(OutputBuffer& out, const char* data, size_t size) {
  if (!out.error.ok()) return false;
  if (out.capacity - out.used < size && !FlushOutput(out)) return false;
  if (size > out.capacity) {
    out.error = WriteBytes(*out.file, data, size);
    if (out.error.ok()) out.bytes_written += size;
    return out.error.ok();
  }
  std::memcpy(out.buffer.get() + out.used, data, size);
  out.used += size;
  return true;
}

}  // namespace obl
