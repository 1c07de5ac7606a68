#include "platform/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../dialogue/temp_dir.h"
#include "platform/terminal.h"

namespace obl {
namespace {

// Lines as the rules split them: CR LF, CR or LF ends a line, Ctrl-Z ends
// the input, a last line without an end still counts.
std::vector<std::string> ReferenceLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  bool pending = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 26) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      pending = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(current);
  return lines;
}

std::vector<std::string> ReaderLines(const std::string& text, size_t capacity,
                                     std::vector<uint64_t>* numbers) {
  const int fd = memfd_create("lines", 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  lseek(fd, 0, SEEK_SET);
  TextFile file{fd, "lines", true};
  LineReader reader;
  InitLineReader(&reader, &file, capacity);
  std::vector<std::string> lines;
  std::string current;
  LineView line;
  while (NextLine(reader, &line)) {
    current.append(line.data, line.size);
    if (!line.continues) {
      lines.push_back(current);
      numbers->push_back(reader.line_number);
      current.clear();
    }
  }
  EXPECT_TRUE(reader.error.ok());
  EXPECT_TRUE(CloseTextFile(&file).ok());
  return lines;
}

TEST(LineReader, SplitsLikeTheRulesForAnyBufferSize) {
  std::mt19937 random(20261222);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', 26};
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 600, 'x');
    const bool with_ctrl_z = round % 5 == 0;
    for (char& c : text) c = alphabet[random() % (with_ctrl_z ? 7 : 6)];
    if (round % 7 == 0) text += std::string(random() % 300, 'L');  // a long last line
    const size_t capacity = kMinBufferBytes + random() % 100;
    std::vector<uint64_t> numbers;
    const std::vector<std::string> lines = ReaderLines(text, capacity, &numbers);
    ASSERT_EQ(lines, ReferenceLines(text)) << "round " << round << " capacity " << capacity;
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], i + 1);
  }
}

// Where each line of ReferenceLines begins (no Ctrl-Z in text).
std::vector<uint64_t> ReferenceLineStarts(const std::string& text) {
  std::vector<uint64_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
    if (i < text.size()) i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  }
  return starts;
}

TEST(LineReader, AWholeLineIsPlacedAndReadAgain) {
  std::mt19937 random(16);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n'};
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 400, 'x');
    for (char& c : text) c = alphabet[random() % 6];
    const size_t capacity = kMinBufferBytes + random() % 40;
    const std::vector<std::string> expected = ReferenceLines(text);
    const std::vector<uint64_t> starts = ReferenceLineStarts(text);
    const int fd = memfd_create("lines", 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    TextFile file{fd, "lines", true};
    LineReader reader;
    InitLineReader(&reader, &file, capacity);
    LineView line;
    bool again = false;  // every other whole line is read twice
    for (size_t i = 0; NextLine(reader, &line);) {
      ASSERT_LT(i, expected.size()) << "round " << round;
      ASSERT_EQ(line.text(), expected[i]) << "round " << round << " line " << i;
      ASSERT_EQ(reader.line_number, i + 1) << "round " << round;
      ASSERT_EQ(LineOffset(reader, line), starts[i]) << "round " << round << " line " << i;
      again = !again;
      if (again) {
        UnreadLine(reader, line);
      } else {
        ++i;
      }
    }
    EXPECT_TRUE(reader.error.ok());
    EXPECT_EQ(reader.line_number, expected.size()) << "round " << round;
    EXPECT_TRUE(CloseTextFile(&file).ok());
  }
}

TEST(OutputBuffer, FullDiskIsAShortWrite) {
  TextFile full;
  ASSERT_TRUE(CreateTextFile("/dev/full", &full).ok());
  OutputBuffer out;
  InitOutputBuffer(&out, &full, 4096);
  EXPECT_TRUE(AppendLine(out, "abc", 3));
  EXPECT_FALSE(FlushOutput(out));
  EXPECT_EQ(out.error.code, kErrorShortWrite);
  EXPECT_EQ(out.error.operation, Operation::kWrite);
  EXPECT_TRUE(AppendLine(out, "more", 4)) << "the line fits the buffer";
  EXPECT_FALSE(FlushOutput(out)) << "nothing is written after the failure";
  EXPECT_EQ(out.bytes_written, 0u);
  EXPECT_TRUE(CloseTextFile(&full).ok());
}

TEST(TextFile, OpenErrorsCarryTheSystemErrorNumber) {
  TextFile file;
  const RunError missing = OpenTextFileForReading("no/such/drawing.dxf", &file);
  EXPECT_EQ(missing.code, ENOENT);
  EXPECT_EQ(missing.operation, Operation::kOpen);
  EXPECT_EQ(DescribeRunError(missing),
            "no/such/drawing.dxf: cannot open for reading: No such file or directory "
            "(run-time error 2)");
  EXPECT_EQ(CreateTextFile("no/such/dir/out.dxf", &file).code, ENOENT);

  // Reading a directory fails at the first read, with EISDIR.
  ASSERT_TRUE(OpenTextFileForReading(".", &file).ok());
  char buffer[16];
  size_t got = 0;
  EXPECT_EQ(ReadBytes(file, buffer, sizeof buffer, &got).code, EISDIR);
  EXPECT_TRUE(CloseTextFile(&file).ok());
}

// Whether the output was there before its create decides whether a run that
// ends unwritten may remove it.
TEST(TextFile, OnlyAnUnwrittenFileThatTheCreateMadeIsRemoved) {
  struct Case {
    const char* what;
    void (*before)();
    void (*after)(int fd);  // between the create and the removal
    bool created;
    bool removed;
  } cases[] = {
      {"missing", [] {}, [](int) {}, true, true},
      {"missing, then written", [] {}, [](int fd) { ASSERT_EQ(write(fd, "x", 1), 1); }, true,
       false},
      {"missing, then its name taken by another file", [] {},
       [](int) {
         std::filesystem::rename("out.dxf", "moved.dxf");
         WriteFile("out.dxf", "");
       },
       true, false},
      {"an earlier empty file", [] { WriteFile("out.dxf", ""); }, [](int) {}, false, false},
      {"an earlier drawing", [] { WriteFile("out.dxf", "old"); }, [](int) {}, false, false},
      {"a link to an empty file",
       [] {
         WriteFile("target.dxf", "");
         std::filesystem::create_symlink("target.dxf", "out.dxf");
       },
       [](int) {}, false, false},
      {"a link to a missing file", [] { std::filesystem::create_symlink("target.dxf", "out.dxf"); },
       [](int) {}, false, false},
  };
  for (const Case& c : cases) {
    TempWorkDir dir;
    c.before();
    const bool was_link = std::filesystem::is_symlink("out.dxf");
    TextFile file;
    ASSERT_TRUE(CreateTextFileKeepingContent("out.dxf", &file).ok()) << c.what;
    EXPECT_EQ(file.created, c.created) << c.what;
    c.after(file.fd);
    EXPECT_EQ(RemoveUnwrittenFile(&file), c.removed) << c.what;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status("out.dxf")), !c.removed)
        << c.what;
    EXPECT_EQ(std::filesystem::is_symlink("out.dxf"), was_link) << c.what;
    if (was_link) {
      EXPECT_TRUE(std::filesystem::exists("target.dxf")) << c.what;
    }
    EXPECT_TRUE(CloseTextFile(&file).ok());
  }
}

// A fatal signal removes what the create made while it is unwritten, as the
// end of an unfinished run does, and keeps it once it is kept or written.
TEST(TextFile, AFatalSignalRemovesTheUnwrittenFileUnlessKept) {
  struct Case {
    bool write, keep, removed;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    TempWorkDir dir;
    const pid_t child = fork();
    if (child == 0) {
      TextFile file;
      if (!CreateTextFileKeepingContent("out.dxf", &file).ok()) _exit(1);
      if (c.write && write(file.fd, "x", 1) != 1) _exit(1);
      if (c.keep) KeepCreatedFile(&file);
      InstallTerminalHandlers();
      raise(SIGTERM);
      _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(std::filesystem::exists("out.dxf"), !c.removed) << c.write << c.keep;
  }
}

}  // namespace
}  // namespace obl
