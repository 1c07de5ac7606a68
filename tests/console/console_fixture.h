// A console session for the console's own tests: scripted keys, the screen
// model (or captured terminal bytes) and the tone recorder.
#ifndef OBL_TESTS_CONSOLE_CONSOLE_FIXTURE_H_
#define OBL_TESTS_CONSOLE_CONSOLE_FIXTURE_H_

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"

namespace obl {

inline ConsoleSetup ModelSetup(std::string_view keys = "") {
  ConsoleSetup setup;
  setup.scripted_keys = true;
  AddKeys(setup.keys, keys);
  setup.sink = ScreenSink::kModel;
  setup.recorded_tones = true;
  return setup;
}

inline ConsoleSetup CaptureSetup(OutputProfile profile, std::string_view keys = "") {
  ConsoleSetup setup = ModelSetup(keys);
  setup.sink = ScreenSink::kCapture;
  setup.profile = profile;
  return setup;
}

struct ConsoleSession {
  explicit ConsoleSession(const ConsoleSetup& setup) { StartConsole(setup); }
  explicit ConsoleSession(std::string_view keys = "") : ConsoleSession(ModelSetup(keys)) {}
  ~ConsoleSession() { ResetConsole(); }
};

// Row text without trailing blanks.
inline std::string TrimmedRow(int row) {
  std::string text = ScreenRowText(CurrentScreen(), row);
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace obl

#endif  // OBL_TESTS_CONSOLE_CONSOLE_FIXTURE_H_
