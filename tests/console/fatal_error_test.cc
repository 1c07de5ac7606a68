#include "console/fatal_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "console/console.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "platform/terminal.h"

namespace obl {
namespace {

RunError BadNumber() {
  RunError error;
  error.code = kErrorBadNumber;
  error.operation = Operation::kNumber;
  error.file = "cube.dxf";
  error.line = 1234;
  error.what = "malformed number \"1,5\"";
  return error;
}

TEST(FatalError, ScreenLayoutAndStatus) {
  ConsoleSession session("x");
  SetTextBackground(kBlue);
  SetTextColor(kLightCyan);
  GotoXY(5, 5);
  WriteText("before");
  EXPECT_EQ(ShowFatalError(BadNumber()), 106);
  EXPECT_EQ(TrimmedRow(5), "");
  EXPECT_EQ(TrimmedRow(11), std::string(33, ' ') + "ERRORE !!!");
  EXPECT_EQ(TrimmedRow(13), std::string(31, ' ') + "     106");
  EXPECT_EQ(TrimmedRow(14), std::string(28, ' ') + "       6     1234");
  EXPECT_EQ(CurrentScreen().at(34, 11).attr, kLightCyan | (kBlue << 4));
  EXPECT_EQ(WhereY(), 15);
  EXPECT_EQ(FatalErrorLine(BadNumber()),
            "obl: cube.dxf:1234: malformed number \"1,5\" (run-time error 106)");
}

TEST(FatalError, AnExtendedKeyIsOneKey) {
  ConsoleSession session("\033[A");
  ShowFatalError(BadNumber());
  EXPECT_FALSE(KeyWaiting());
}

TEST(ConsoleProgram, ExitStatusOfEachWayOut) {
  struct Case {
    const char* name;
    const char* keys;
    RunError (*body)();
    int status;
    int row;  // where "^C" or the error title is expected, 0 for neither
    const char* row_text;
  } cases[] = {
      {"normal end", "", [] { return RunError{}; }, 0, 0, ""},
      {"error, a key", "k", [] { return BadNumber(); }, 106, 11, "ERRORE !!!"},
      {"error, keys ended", "", [] { return BadNumber(); }, 106, 11, "ERRORE !!!"},
      {"error, then Ctrl-C", "\x03", [] { return BadNumber(); }, 255, 14, "1234^C"},
      {"break at a key read", "ab",
       [] {
         GotoXY(3, 7);
         WriteText("Name: ");
         ReadFileNameField();
         return BadNumber();
       },
       255, 7, "Name: ab^C"},
      {"break while writing", "",
       [] {
         GotoXY(1, 9);
         WriteText("x");
         RaiseBreak();
         WriteText("never");
         return RunError{};
       },
       255, 9, "x^C"},
      {"out of memory", "k", []() -> RunError { throw std::bad_alloc(); }, 203, 13, "     203"},
      {"a wait cut short by Ctrl-C", "k",
       [] {
         GotoXY(1, 5);
         WriteText("Input: pipe");
         RaiseBreak();
         return SystemError(Operation::kOpen, "pipe.dxf", EINTR, "cannot open for reading");
       },
       255, 5, "Input: pipe^C"},
      {"EINTR without a break is an error", "k",
       [] { return SystemError(Operation::kOpen, "pipe.dxf", EINTR, "cannot open"); }, EINTR, 11,
       "ERRORE !!!"},
  };
  for (const Case& c : cases) {
    int status = RunConsoleProgram(ModelSetup(c.keys), c.body);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.row != 0) {
      std::string row = TrimmedRow(c.row);
      EXPECT_NE(row.find(c.row_text), std::string::npos) << c.name << "\n"
                                                         << DumpScreen(CurrentScreen());
    }
    if (c.status == 255) {
      EXPECT_EQ(WhereX(), 1) << c.name;
    }
    ResetConsole();
  }
}

}  // namespace
}  // namespace obl
