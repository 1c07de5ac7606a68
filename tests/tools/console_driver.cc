// Drives the console for the end-to-end tests, in place of the dialogue.
//   console_driver fields        title bar, a name and a number field, echoes
//   console_driver keys          shows each key code until 'q'
//   console_driver fatal C O L   the fatal-error screen for code C, operation O, line L
//   console_driver crash         waits for a key, then dies of SIGSEGV
//   console_driver oom           waits for a key, then asks for more memory than there is
//   console_driver tones         accept, reject, error beep, then a key
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "console/screen.h"
#include "console/tones.h"

namespace {

obl::RunError Fields() {
  using namespace obl;
  SetTextBackground(kBlue);
  ClearScreen();
  SetTextBackground(kLightGray);
  GotoXY(1, 1);
  ClearToEol();
  GotoXY(10, 1);
  SetTextColor(kYellow);
  WriteText("CONSOLE DRIVER");
  GotoXY(1, 3);
  WriteText(std::string(80, kHorizontalLine));
  SetTextBackground(kBlue);
  SetTextColor(kLightCyan);
  GotoXY(1, 5);
  WriteText("Name: ");
  std::string name = ReadFileNameField();
  PlaySignal(SignalKind::kAccept);
  GotoXY(1, 6);
  WriteText("Number: ");
  std::string number = ReadNumberField();
  GotoXY(1, 8);
  WriteText("name=[" + name + "] number=[" + number + "]");
  GotoXY(1, 9);
  WriteText("press a key");
  ReadKeyLower();
  GotoXY(1, 24);
  return {};
}

obl::RunError Keys() {
  using namespace obl;
  ClearScreen();
  WriteLine("keys:");
  for (;;) {
    int code = ReadKeyCode();
    WriteText(std::to_string(code) + " ");
    if (code == 'q') break;
  }
  WriteLine("");
  return {};
}

obl::RunError Fatal(char** argv) {
  obl::RunError error;
  error.code = std::atoi(argv[2]);
  error.operation = static_cast<obl::Operation>(std::atoi(argv[3]));
  error.line = std::strtoull(argv[4], nullptr, 10);
  error.file = "cube.dxf";
  error.what = "malformed number \"1,5\"";
  obl::SetTextBackground(obl::kBlue);
  obl::SetTextColor(obl::kLightCyan);
  obl::ClearScreen();
  obl::WriteText("working");
  return error;
}

obl::RunError Crash() {
  obl::ClearScreen();
  obl::WriteText("crash on a key");
  obl::ReadKeyLower();
  raise(SIGSEGV);
  return {};
}

obl::RunError OutOfMemory() {
  obl::ClearScreen();
  obl::WriteText("out of memory on a key");
  obl::ReadKeyLower();
  // Not a constant: clang refuses an array type that large outright.
  volatile int shift = 62;
  const size_t too_much = size_t{1} << shift;
  std::unique_ptr<char[]> memory(new char[too_much]);
  static_cast<volatile char*>(memory.get())[too_much - 1] = 1;  // used, so it is not left out
  return {};
}

obl::RunError Tones() {
  obl::ClearScreen();
  obl::WriteText("tones");
  obl::PlaySignal(obl::SignalKind::kAccept);
  obl::PlaySignal(obl::SignalKind::kReject);
  obl::ErrorBeep();
  obl::WriteText(" done");
  obl::ReadKeyLower();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "fields";
  return obl::RunConsoleProgram([&]() -> obl::RunError {
    if (mode == "keys") return Keys();
    if (mode == "fatal" && argc >= 5) return Fatal(argv);
    if (mode == "crash") return Crash();
    if (mode == "oom") return OutOfMemory();
    if (mode == "tones") return Tones();
    return Fields();
  });
}
