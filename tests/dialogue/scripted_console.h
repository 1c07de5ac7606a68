// A console session for dialogue tests: scripted keys, the screen model
// alone and the tone recorder. Signals are read back as letters: 'A' accept,
// 'R' reject sweep, 'b' one tone of the error beep.
#ifndef OBL_TESTS_DIALOGUE_SCRIPTED_CONSOLE_H_
#define OBL_TESTS_DIALOGUE_SCRIPTED_CONSOLE_H_

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"
#include "platform/tone_device.h"

namespace obl {

inline ConsoleSetup ScriptedSetup(std::string_view keys) {
  ConsoleSetup setup;
  setup.scripted_keys = true;
  AddKeys(setup.keys, keys);
  setup.sink = ScreenSink::kModel;
  setup.recorded_tones = true;
  setup.check_size = false;
  return setup;
}

struct ScriptedConsole {
  explicit ScriptedConsole(std::string_view keys) {
    ResetConsole();
    StartConsole(ScriptedSetup(keys));
  }
  ~ScriptedConsole() { ResetConsole(); }
};

inline std::string Signals(const std::vector<ToneEvent>& events) {
  std::string letters;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != ToneEvent::kStart) continue;
    if (events[i].value == 368) letters += 'A';
    if (events[i].value == 390) letters += 'b';
    if (events[i].value == 400 && i > 0 && events[i - 1].kind == ToneEvent::kWait &&
        events[i - 1].value == 2 && (i < 2 || events[i - 2].kind != ToneEvent::kStart)) {
      letters += 'R';
    }
  }
  return letters;
}

// Row text without its trailing blanks.
inline std::string Row(int row) {
  std::string text = ScreenRowText(CurrentScreen(), row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace obl

#endif  // OBL_TESTS_DIALOGUE_SCRIPTED_CONSOLE_H_
