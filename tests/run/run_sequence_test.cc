/*
 * Runs the whole program in-process from scripted keys and checks its exit status, final screen,
 * signals, session notes and output file. Expected output comes from calling the conversion pass
 * directly with default choices, so the dialogue is tested against the pass rather than against
 * stored results. Files are named by relative paths, so each test that converts first sets up a
 * temporary work directory and puts its input there. The console is shared state: it is reset
 * before each scripted run and again when a test ends.
 */
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "../dialogue/scripted_console.h"
#include "../dialogue/temp_dir.h"
#include "conversion/dxf_pass.h"
#include "projection/setup.h"
#include "run/screens.h"

namespace obl {
namespace {

std::string Fixture(const char* name) {
  return ReadFile(std::string(OBL_SOURCE_DIR) + "/tests/fixtures/" + name);
}

// What the pass writes for input with the default choices.
std::string ConvertWithDefaults(const std::string& input_path) {
  // EXPECT is used because ASSERT macros cannot appear in a function that returns a value.
  TextFile in, out;
  EXPECT_TRUE(OpenTextFileForReading(input_path, &in).ok());
  EXPECT_TRUE(CreateTextFile("expected.out", &out).ok());
  LineReader reader;
  InitLineReader(&reader, &in);
  OutputBuffer buffer;
  InitOutputBuffer(&buffer, &out);
  EXPECT_TRUE(ConvertDrawing(reader, buffer, BuildProjectionSetup(ProjectionChoices{})).ok());
  // The buffer has to be flushed before the file is closed, and both must happen before ReadFile,
  // or the expected text could be short.
  EXPECT_TRUE(FlushOutput(buffer));
  EXPECT_TRUE(CloseTextFile(&out).ok());
  EXPECT_TRUE(CloseTextFile(&in).ok());
  return ReadFile("expected.out");
}

// The dump is a string taken right after the run, so it stays usable when a later run resets the
// console.
struct RunResult {
  int status;
  std::string dump;
};

RunResult RunScripted(const std::vector<std::string>& args, std::string_view keys) {
  ResetConsole();
  const int status = RunOblProgram(args, ScriptedSetup(keys));
  return {status, DumpScreen(CurrentScreen())};
}

TEST(Run, EnterEverywhereConvertsAndEndsOnTheHelpScreen) {
  TempWorkDir dir;
  WriteFile("axes.dxf", Fixture("axes.dxf"));
  // The first two answers name axes.dxf and out.dxf without their extension. The five bare Enters
  // after them accept the defaults for plane, angle pair, octant, reduction and arcs.
  const RunResult result = RunScripted({}, "axes\rout\r\r\r\r\r\r");
  EXPECT_EQ(result.status, 0) << result.dump;
  EXPECT_EQ(ReadFile("out.dxf"), ConvertWithDefaults("axes.dxf"));
  EXPECT_EQ(Row(5), kHelpLines[0]) << result.dump;
  // The last row, where ShowProgress puts its word, must be blank again at the end.
  EXPECT_EQ(Row(25), "") << result.dump;
  EXPECT_EQ(WhereY(), 24);
  // One signal for each of the seven answers: two names and five defaults.
  EXPECT_EQ(Signals(RecordedTones()), "AAAAAAA");
  ResetConsole();
}

TEST(Run, BreakDuringTheOptionsLeavesAnEarlierOutputWhole) {
  TempWorkDir dir;
  WriteFile("axes.dxf", Fixture("axes.dxf"));
  WriteFile("out.dxf", "an earlier drawing");
  // The keys end at the octant question: the end of piped keys is a break.
  const RunResult result = RunScripted({}, "axes\rout\r\r\r");
  EXPECT_EQ(result.status, kErrorBreak) << result.dump;
  EXPECT_EQ(ReadFile("out.dxf"), "an earlier drawing");
  // A finished run replaces it whole.
  EXPECT_EQ(RunScripted({}, "axes\rout\r\r\r\r\r\r").status, 0);
  EXPECT_EQ(ReadFile("out.dxf"), ConvertWithDefaults("axes.dxf"));
  ResetConsole();
}

TEST(Run, HelpAndHint) {
  // Arguments after the question mark do not change the result, and no keys are needed.
  const RunResult help = RunScripted({"?", "ignored"}, "");
  EXPECT_EQ(help.status, 0);
  for (int i = 0; i < kHelpLineCount; ++i) EXPECT_EQ(Row(5 + i), kHelpLines[i]) << help.dump;
  const std::string help_dump = help.dump;

  // Only an argument that is exactly one question mark gives the help; a doubled one or one with a
  // leading blank gives the hint, still with status 0.
  for (const char* arg : {"foo", "-h", "??", " ?"}) {
    const RunResult hint = RunScripted({arg}, "");
    EXPECT_EQ(hint.status, 0) << arg;
    EXPECT_EQ(Row(1), "Type OBL ?   for help") << arg;
    EXPECT_EQ(Row(2), "") << arg;
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 2);
  }

  TempWorkDir dir;
  WriteFile("axes.dxf", Fixture("axes.dxf"));
  const RunResult run = RunScripted({}, "axes\rout\r\r\r\r\r\r");
  EXPECT_EQ(run.dump, help_dump);  // the help shown after a run is the same
  ResetConsole();
}

TEST(Run, MalformedNumberEndsOnTheFatalErrorScreen) {
  TempWorkDir dir;
  WriteFile("bad.dxf", Fixture("bad-number.dxf"));
  const RunResult result = RunScripted({}, "bad\rout\r\r\r\r\r\r");
  // The exit status is the same number that the error screen shows.
  EXPECT_EQ(result.status, 106);
  EXPECT_EQ(Row(11), std::string(33, ' ') + "ERRORE !!!") << result.dump;
  // The code is right-aligned in eight columns after 31 blanks: five blanks and three digits, so
  // 106 stands in columns 37 to 39.
  EXPECT_EQ(Row(13), std::string(31, ' ') + "     106") << result.dump;
  // Everything before the bad point is kept on disk, though it is far less
  // than the write buffer holds.
  const std::string converted = ReadFile("out.dxf");
  EXPECT_NE(converted.find("     -0.707107\r\n"), std::string::npos);
  // The output stops after a complete group, code 30 with its value, and not in the middle of a
  // line.
  EXPECT_TRUE(converted.ends_with(" 30\r\n      0.000000\r\n")) << converted;
  ResetConsole();
}

TEST(Run, ADrawingWithoutEntitiesIsCopiedWithAWarningBelowTheHelp) {
  TempWorkDir dir;
  WriteFile("axes.dxf", Fixture("axes.dxf"));
  const RunResult converted = RunScripted({}, "axes\rout\r\r\r\r\r\r");
  // axes.dxf holds three lines of two points each.
  EXPECT_EQ(SessionNotes(), std::vector<std::string>{"obl: out.dxf written: 6 points projected"});
  // A well-formed drawing with only an empty HEADER section. Its group codes and CRLF line ends
  // already have the form the program writes, so the copy can be compared byte for byte.
  const std::string flat = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
  WriteFile("flat.dxf", flat);
  const RunResult result = RunScripted({}, "flat\rout\r\r\r\r\r\r");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.dump, converted.dump);  // the help screen, cell for cell
  // The order counts here: the summary comes first, then the warning. Neither appears in the
  // screen dump, which equals that of the normal run.
  EXPECT_EQ(SessionNotes(), (std::vector<std::string>{
                                "obl: out.dxf written: 0 points projected",
                                "obl: flat.dxf: no ENTITIES section: nothing was projected"}));
  EXPECT_EQ(ReadFile("out.dxf"), flat);
  ResetConsole();
}

TEST(Run, ABreakNamesTheQuestionItStoppedAt) {
  TempWorkDir dir;
  WriteFile("axes.dxf", Fixture("axes.dxf"));
  // Each script stops one answer further on. An unknown file name leaves the program at the input
  // question, and a y at the reduction question leads to the coefficient, which a bare Enter skips
  // on the way to arcs.
  const struct {
    const char* keys;
    const char* line;
  } cases[] = {
      {"", "obl: stopped at the input file question: the keys ran out"},
      {"nosuch\r", "obl: stopped at the input file question: the keys ran out"},
      {"axes\r", "obl: stopped at the output file question: the keys ran out"},
      {"axes\rout\r", "obl: stopped at the plane question: the keys ran out"},
      {"axes\rout\r\r", "obl: stopped at the angle pair question: the keys ran out"},
      {"axes\rout\r\r\x03", "obl: stopped at the angle pair question: Ctrl-C"},
      {"axes\rout\r\r\r", "obl: stopped at the octant question: the keys ran out"},
      {"axes\rout\r\r\r\r", "obl: stopped at the reduction question: the keys ran out"},
      {"axes\rout\r\r\r\ry",
       "obl: stopped at the reduction coefficient question: the keys ran out"},
      {"axes\rout\r\r\r\r\r", "obl: stopped at the arcs question: the keys ran out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunScripted({}, c.keys).status, kErrorBreak) << c.keys;
    // Comparing the whole vector also proves that the break leaves exactly one note.
    EXPECT_EQ(SessionNotes(), std::vector<std::string>{c.line}) << c.keys;
  }
  ResetConsole();
}

}  // namespace
}  // namespace obl
