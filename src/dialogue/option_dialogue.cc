#include "dialogue/option_dialogue.h"

#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "console/ranged_prompt.h"
#include "console/rejection.h"
#include "console/screen.h"
#include "console/tones.h"
#include "projection/setup.h"

namespace obl {
namespace {

constexpr std::string_view kYesNoKeys = "\r NYny";

const char* AngleTitle(char plane) {
  switch (plane) {
    case '2':
      return "Angles between axes XY and YZ after projection";
    case '3':
      return "Angles between axes XY and XZ after projection";
    default:
      return "Angles between axes XZ and YZ after projection";
  }
}

bool IsYes(char key) { return key == 'y' || key == 'Y'; }

// "9 is not one of 1 2 3": the keys a question takes, Enter and blank aside
// (keys arrive in lower case, so upper-case ones are not listed).
std::string KeyRefusal(char key, std::string_view valid_keys) {
  std::string choices;
  for (char c : valid_keys) {
    if (c == '\r' || c == ' ' || (c >= 'A' && c <= 'Z')) continue;
    if (!choices.empty()) choices += ' ';
    choices += c;
  }
  return KeyForMessage(key) + " is not one of " + choices;
}

}  // namespace

char AskSingleKey(int row, std::string_view prompt, std::string_view valid_keys, char default_key) {
  char key = 0;
  for (;;) {
    GotoXY(1, row);
    ClearToEol();
    WriteText(prompt);
    key = ReadKeyLower();
    if (valid_keys.find(key) != std::string_view::npos) break;
    SayRejected(KeyRefusal(key, valid_keys));
    PlaySignal(SignalKind::kReject);
  }
  PlaySignal(SignalKind::kAccept);
  if (key == kKeyEnter || key == ' ') key = default_key;
  EchoChar(key);
  return key;
}

ProjectionChoices AskProjectionOptions() {
  ProjectionChoices choices;
  SetBreakPlace("at the plane question");
  GotoXY(1, 8);
  WriteText("Projection plane");
  choices.plane =
      AskSingleKey(9, "1 = XY plane    2 = XZ plane    3 = YZ plane    <1> ", "\r 123", '1');
  SetBreakPlace("at the angle pair question");
  GotoXY(1, 11);
  WriteText(AngleTitle(choices.plane));
  choices.angle_pair = AskSingleKey(
      12, "1=105,165  2=120,150  3=135,135  4= 150,120  5=165,105  <3> ", "\r 12345", '3');
  SetBreakPlace("at the octant question");
  GotoXY(1, 14);
  ClearToEol();
  WriteText("Octant:    Z axis positive   2 1     Z axis negative   6 5");
  GotoXY(1, 15);
  WriteText("                             3 4                       7 8");
  choices.octant = AskSingleKey(16, "Input number of octant <1> ", "\r 12345678", '1');

  const std::string reduction_prompt =
      std::string("Reduction along axe ") + ReducedAxisLetter(choices.plane) + " ? (Y..N) <N> ";
  SetBreakPlace("at the reduction question");
  choices.reduction_wanted = IsYes(AskSingleKey(18, reduction_prompt, kYesNoKeys, 'N'));
  if (choices.reduction_wanted) {
    SetBreakPlace("at the reduction coefficient question");
    GotoXY(1, 19);
    choices.reduction = AskReal("Reduction coefficient", 0.5L, 0.00001L, 100000.0L);
  }

  SetBreakPlace("at the arcs question");
  choices.arcs_present =
      IsYes(AskSingleKey(22, "Are there arcs in your DXF file?  (Y..N) <N> ", kYesNoKeys, 'N'));
  if (choices.arcs_present) {
    GotoXY(1, 23);
    WriteText("I set rotation to zero! You must rotate the draw after DXFIN.");
    WaitMs(500);
  }
  return choices;
}

}  // namespace obl
