// What the drawing fuzz targets share: in-memory files to run the real
// readers and writers on, and the projection chosen by two input bytes.
#ifndef OBL_FUZZ_FUZZ_FILES_H_
#define OBL_FUZZ_FUZZ_FILES_H_

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text_file.h"
#include "projection/setup.h"

namespace obl_fuzz {

[[noreturn]] inline void SystemFailed(const char* call) {
  std::perror(call);
  std::abort();
}

inline int MemoryFile(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) SystemFailed("memfd_create");
  return fd;
}

// The whole content of fd, from its start.
inline std::string ReadWhole(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string text(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) SystemFailed("pread");
    done += static_cast<size_t>(n);
  }
  return text;
}

// A text in memory for the readers, from its start, and an output kept in
// memory (TextFile's read_from and write_to): no system call per run.
struct MemoryText {
  const char* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  // After the text: the end of the input, or this failure.
  obl::RunError after;
};

inline obl::RunError ReadMemory(void* context, char* buffer, size_t capacity, size_t* got) {
  auto& text = *static_cast<MemoryText*>(context);
  *got = std::min(capacity, text.size - text.at);
  if (*got > 0) {
    std::memcpy(buffer, text.data + text.at, *got);
    text.at += *got;
    return {};
  }
  return text.after;
}

inline void AppendMemory(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

inline obl::TextFile MemoryInput(MemoryText* text, const char* name = "in") {
  obl::TextFile file;
  file.name = name;
  file.read_from = ReadMemory;
  file.memory_context = text;
  return file;
}

inline obl::TextFile MemoryOutput(std::string* text, const char* name = "out") {
  obl::TextFile file;
  file.name = name;
  file.write_to = AppendMemory;
  file.memory_context = text;
  return file;
}

// Plane and angle pair from a, octant, arcs and reduction from b.
inline obl::ProjectionSetup ChooseSetup(uint8_t a, uint8_t b) {
  static constexpr long double kReductions[] = {0.00001L, 0.5L, 7.25L, 100000.0L};
  obl::ProjectionChoices choices;
  choices.plane = static_cast<char>('1' + a % 3);
  choices.angle_pair = static_cast<char>('1' + (a / 3) % 5);
  choices.octant = static_cast<char>('1' + b % 8);
  choices.arcs_present = (b >> 3) & 1;
  choices.reduction_wanted = (b >> 4) & 1;
  choices.reduction = kReductions[(b >> 5) & 3];
  return obl::BuildProjectionSetup(choices);
}

}  // namespace obl_fuzz

#endif  // OBL_FUZZ_FUZZ_FILES_H_
