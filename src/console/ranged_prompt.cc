#include "console/ranged_prompt.h"

#include "console/keys.h"
#include "console/screen.h"
#include "console/tones.h"
#include "conversion/number_text.h"

namespace obl {

bool InRange(long double x, long double low, long double high) { return low <= x && x <= high; }

std::string RangedPromptTail(long double default_value) {
  return " <" + FormatReal(default_value, 12, 4) + "> ";
}

bool TakeRangedEntry(std::string_view text, long double low, long double high, long double* value) {
  long double number = 0;
  if (!ParsePlainDecimal(text, &number) || !InRange(number, low, high)) return false;
  *value = number;
  return true;
}

long double AskReal(std::string_view prompt, long double default_value, long double low,
                    long double high) {
  const std::string tail = RangedPromptTail(default_value);
  WriteText(prompt);
  const int column = WhereX();
  const int row = WhereY();
  WriteText(tail);
  std::string text = ReadNumberField();
  long double value = default_value;
  while (!text.empty() && !TakeRangedEntry(text, low, high, &value)) {
    ErrorBeep();
    GotoXY(column, row);
    WriteText(tail);
    ClearToEol();
    text = ReadNumberField();
  }
  return value;
}

}  // namespace obl
