/*
 * Plays scripted keys into the questions for the input and output files and checks the name, the
 * open file, the tones and the screen that result. Each entry ends with \r; a refused one records
 * R and the question is asked again, while an accepted one records A and ends it. The files are
 * real ones in a temporary working directory. The input question comes first, because the output
 * question needs the open input file to refuse it as output.
 */
#include "dialogue/file_dialogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "scripted_console.h"
#include "temp_dir.h"

namespace obl {
namespace {

TEST(InputFileQuestion, AsksUntilTheFileExists) {
  TempWorkDir dir;
  WriteFile("cube.dxf", "0\r\nEOF\r\n");
  std::filesystem::create_directory("dir.dxf");
  // A missing name, a directory, then CUBE (folded) with its own extension.
  ScriptedConsole console("missing\rdir\rCUBE.DXF\r");
  std::string name;
  TextFile file;
  ASSERT_TRUE(AskInputFile(&name, &file).ok());
  EXPECT_EQ(name, "cube.dxf");
  EXPECT_GE(file.fd, 0);
  EXPECT_EQ(Signals(RecordedTones()), "RRA");
  // The row was cleared for each attempt: only the last entry shows.
  EXPECT_EQ(Row(5), "Input file name  (.DXF type): cube.dxf");
  EXPECT_TRUE(CloseTextFile(&file).ok());
}

// Keys from a script and plain output, as with keys piped into obl > log.
ConsoleSetup PlainLogSetup(std::string_view keys) {
  ConsoleSetup setup = ScriptedSetup(keys);
  setup.sink = ScreenSink::kCapture;
  setup.profile.style = OutputStyle::kPlain;
  setup.profile.line_charset = LineCharset::kAscii;
  return setup;
}

TEST(FileQuestions, RefusalsAreSaidInWordsInAPlainLog) {
  TempWorkDir dir;
  WriteFile("cube.dxf", "0\r\nEOF\r\n");
  std::filesystem::create_directory("dir.dxf");
  // No ScriptedConsole is used here, so the console is reset by hand before the start and again at
  // the end, which keeps the plain setup out of later tests.
  ResetConsole();
  // One script serves both questions: the first four entries go to the input question, which takes
  // cube, and the other four to the output question, where the same cube is refused.
  StartConsole(PlainLogSetup("missing\rdir\ra/b\rcube\rcube\r!\rx/y\rout\r"));
  std::string input_name, output_name;
  TextFile input, output;
  ASSERT_TRUE(AskInputFile(&input_name, &input).ok());
  ASSERT_TRUE(AskOutputFile(input_name, input, &output_name, &output).ok());
  // Brings pending output into the capture before it is read. The last line is expected without a
  // line end.
  FlushScreen();
  EXPECT_EQ(CapturedOutput(),
            "Input file name  (.DXF type): missing\n"
            "rejected: no file missing.dxf\n"
            "Input file name  (.DXF type): dir\n"
            "rejected: dir.dxf is a folder\n"
            "Input file name  (.DXF type): a/b\n"
            "rejected: a/b.dxf: no '/' in a name\n"
            "Input file name  (.DXF type): cube\n"
            "Output file name (.DXF type): cube\n"
            "rejected: cube.dxf is the input file\n"
            "Output file name (.DXF type): !\n"
            "rejected: !.dxf: a one-character name is a letter, a digit or one of "
            ":;<=>?@[\\]^_`\n"
            "Output file name (.DXF type): x/y\n"
            "rejected: x/y.dxf: no '/' in a name\n"
            "Output file name (.DXF type): out");
  EXPECT_TRUE(CloseTextFile(&input).ok());
  EXPECT_TRUE(CloseTextFile(&output).ok());
  ResetConsole();
}

TEST(InputFileQuestion, EmptyBaseIsTakenWhenSuchAFileExists) {
  TempWorkDir dir;
  WriteFile(".dxf", "");
  // The lone point leaves nothing before the extension, so the name becomes just .dxf.
  ScriptedConsole console(".\r");
  std::string name;
  TextFile file;
  ASSERT_TRUE(AskInputFile(&name, &file).ok());
  EXPECT_EQ(name, ".dxf");
  EXPECT_TRUE(CloseTextFile(&file).ok());
}

TEST(OutputFileQuestion, RefusesInputAndBadShortNames) {
  TempWorkDir dir;
  WriteFile("cube.dxf", "0\r\nEOF\r\n");
  // A hard link gives the same file a second name, so comparing names alone would not show that
  // twin.dxf is the input.
  ASSERT_EQ(link("cube.dxf", "twin.dxf"), 0);
  WriteFile("abcdefgh.dxf", "old contents");
  TextFile input;
  ASSERT_TRUE(OpenTextFileForReading("cube.dxf", &input).ok());
  // The input's name, a link to it, '-', '!', a leading point, then ten
  // letters, cut to eight (an existing file, kept until the pass empties it).
  ScriptedConsole console("cube\rtwin\r-\r!\r.out\rabcdefghij\r");
  std::string name;
  TextFile output;
  ASSERT_TRUE(AskOutputFile("cube.dxf", input, &name, &output).ok());
  EXPECT_EQ(name, "abcdefgh.dxf");
  // Five refusals, for cube, twin, -, ! and .out, then the cut name is accepted.
  EXPECT_EQ(Signals(RecordedTones()), "RRRRRA");
  // The row keeps all ten letters as typed, though the name returned has eight.
  EXPECT_EQ(Row(6), "Output file name (.DXF type): abcdefghij");
  // Accepting an existing file must not empty it; its contents go only with the separate call to
  // EmptyTextFile.
  EXPECT_EQ(ReadFile("abcdefgh.dxf"), "old contents");
  ASSERT_TRUE(EmptyTextFile(output).ok());
  EXPECT_TRUE(CloseTextFile(&output).ok());
  EXPECT_TRUE(CloseTextFile(&input).ok());
  EXPECT_EQ(ReadFile("abcdefgh.dxf"), "");
  EXPECT_EQ(ReadFile("cube.dxf"), "0\r\nEOF\r\n");
}

TEST(OutputFileQuestion, TakesShortNamesInsideTheRange) {
  // The dash, refused when alone, is taken in -a: the limit on characters applies to names of one
  // character.
  for (const char* entry : {"a", "7", "-a", "@"}) {
    // Made anew for each entry, and declared first so that it is destroyed last, after the
    // console.
    TempWorkDir dir;
    WriteFile("cube.dxf", "");
    TextFile input;
    ASSERT_TRUE(OpenTextFileForReading("cube.dxf", &input).ok());
    ScriptedConsole console(std::string(entry) + "\r");
    std::string name;
    TextFile output;
    ASSERT_TRUE(AskOutputFile("cube.dxf", input, &name, &output).ok()) << entry;
    EXPECT_EQ(name, std::string(entry) + ".dxf");
    EXPECT_EQ(Signals(RecordedTones()), "A") << entry;
    // The file is already there when the question returns, before anything is written to it.
    EXPECT_TRUE(std::filesystem::exists(name)) << entry;
    EXPECT_TRUE(CloseTextFile(&output).ok());
    EXPECT_TRUE(CloseTextFile(&input).ok());
  }
}

// A '/' makes a path, which neither question takes, though the file is there
// (or could be made there).
TEST(FileQuestions, RefuseANameWithAFolder) {
  TempWorkDir dir;
  WriteFile("cube.dxf", "0\r\nEOF\r\n");
  std::filesystem::create_directory("sub");
  WriteFile("sub/cube.dxf", "0\r\nEOF\r\n");
  ScriptedConsole console("sub/cube\rcube\rsub/out\rsub/\rout\r");
  std::string input_name, output_name;
  TextFile input, output;
  ASSERT_TRUE(AskInputFile(&input_name, &input).ok());
  EXPECT_EQ(input_name, "cube.dxf");
  ASSERT_TRUE(AskOutputFile(input_name, input, &output_name, &output).ok());
  EXPECT_EQ(output_name, "out.dxf");
  // Refused sub/cube, accepted cube, refused sub/out and sub/, accepted out.
  EXPECT_EQ(Signals(RecordedTones()), "RARRA");
  // The refusal must come before the file is created, or a stray one would be left in the folder.
  EXPECT_FALSE(std::filesystem::exists("sub/out.dxf"));
  EXPECT_FALSE(std::filesystem::exists("sub/.dxf"));
  EXPECT_TRUE(CloseTextFile(&output).ok());
  EXPECT_TRUE(CloseTextFile(&input).ok());
}

TEST(OutputFileQuestion, FailedCreateIsReturned) {
  TempWorkDir dir;
  WriteFile("cube.dxf", "");
  // A folder under the output name makes the create fail. Unlike a folder given as input, which is
  // refused and asked about again, this ends the question with the error.
  std::filesystem::create_directory("out.dxf");
  TextFile input;
  ASSERT_TRUE(OpenTextFileForReading("cube.dxf", &input).ok());
  ScriptedConsole console("out\r");
  std::string name;
  TextFile output;
  const RunError error = AskOutputFile("cube.dxf", input, &name, &output);
  EXPECT_EQ(error.code, EISDIR);
  EXPECT_EQ(error.operation, Operation::kCreate);
  // The input file stays open after the failure and is still the caller's to close.
  EXPECT_TRUE(CloseTextFile(&input).ok());
}

}  // namespace
}  // namespace obl
