#include "run/converted_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <thread>

#include "render/scene_reader.h"
#include "run/picture_output.h"

namespace obl {

struct ConvertedPicture {
  int write_fd = -1;
  TextFile pipe_in;  // the reading end, owned by the reader
  SceneStore store;
  SceneReadStats stats;
  RunError read_error;
  std::string name;
  std::thread reader;
};

namespace {

// The pipe holds this much, so that the conversion seldom waits for the
// reader between two of its output flushes.
constexpr int kPipeBytes = 1 << 20;

void CopyToPipe(void* context, const char* data, size_t size) {
  auto* picture = static_cast<ConvertedPicture*>(context);
  while (size > 0 && picture->write_fd >= 0) {
    const ssize_t n = write(picture->write_fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reader is gone (it never is before the end): the picture is lost,
      // the conversion is not.
      close(picture->write_fd);
      picture->write_fd = -1;
      picture->read_error =
          SystemError(Operation::kWrite, "the picture's pipe", errno, "cannot write");
      return;
    }
    data += n, size -= static_cast<size_t>(n);
  }
}

void ReadScene(ConvertedPicture* picture) {
  RunError error;
  try {
    LineReader reader;
    InitLineReader(&reader, &picture->pipe_in);
    error = ReadDrawingScene(reader, picture->name, picture->store, &picture->stats);
  } catch (const std::bad_alloc&) {
    error.code = kErrorOutOfMemory;
    error.file = picture->name;
    error.what = "out of memory: the picture needs more than the process may have";
  }
  if (picture->read_error.ok()) picture->read_error = error;
  // Whatever stopped the reader, the writer must not block on a full pipe.
  char sink[1 << 16];
  for (;;) {
    const ssize_t n = read(picture->pipe_in.fd, sink, sizeof sink);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(picture->pipe_in.fd);
  picture->pipe_in.fd = -1;
}

}  // namespace

RunError StartConvertedPicture(TextFile& output, const std::string& output_name,
                               ConvertedPicture** picture_out) {
  auto picture = std::make_unique<ConvertedPicture>();
  picture->name = output_name;
  RunError error = OpenSceneStore(&picture->store);
  if (!error.ok()) return error;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    CloseSceneStore(&picture->store);
    return SystemError(Operation::kCreate, "the picture's pipe", errno, "cannot create");
  }
  fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);  // only a hint: a smaller pipe also works
  picture->write_fd = fds[1];
  picture->pipe_in.fd = fds[0];
  picture->pipe_in.name = output_name;
  picture->reader = std::thread(ReadScene, picture.get());
  output.on_written = CopyToPipe;
  output.on_written_context = picture.get();
  *picture_out = picture.release();
  return {};
}

RunError FinishConvertedPicture(ConvertedPicture* picture_in, TextFile& output, bool conversion_ok,
                                const RenderOptions& options, const std::string& picture_path,
                                bool sync) {
  std::unique_ptr<ConvertedPicture> picture(picture_in);
  output.on_written = nullptr;
  output.on_written_context = nullptr;
  if (picture->write_fd >= 0) close(picture->write_fd);
  picture->write_fd = -1;
  picture->reader.join();
  RunError error;
  if (conversion_ok) {
    error = picture->read_error;
    if (error.ok()) error = WritePicture(picture->store, options, picture_path, sync, nullptr);
  }
  CloseSceneStore(&picture->store);
  return error;
}

}  // namespace obl
