/*
 * Asks for a real number and repeats the question until the entry parses and lies in the closed
 * range, or is empty. AskReal drives the exchange, and TakeRangedEntry decides whether an entry
 * counts.
 */
#include "console/ranged_prompt.h"

#include "console/keys.h"
#include "console/rejection.h"
#include "console/screen.h"
#include "console/tones.h"
#include "numbers/number_text.h"

namespace obl {

namespace {

// A bound as people write it: 0.00001, 100000.
std::string ShortDecimal(long double x) {
  std::string text = FormatReal(x, 0, 6);
  // Zeros are trimmed only behind a point, so 0.500000 becomes 0.5 and 100000.000000 becomes
  // 100000 with its own zeros kept.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

bool InRange(long double x, long double low, long double high) { return low <= x && x <= high; }

std::string RangedPromptTail(long double default_value) {
  return " <" + FormatReal(default_value, 12, 4) + "> ";
}

bool TakeRangedEntry(std::string_view text, long double low, long double high, long double* value) {
  long double number = 0;
  // *value is written only on success, so in AskReal an empty entry still gives the default after
  // earlier refusals.
  if (!ParsePlainDecimal(text, &number) || !InRange(number, low, high)) return false;
  *value = number;
  return true;
}

long double AskReal(std::string_view prompt, long double default_value, long double low,
                    long double high) {
  const std::string tail = RangedPromptTail(default_value);
  WriteText(prompt);
  // Taken after the prompt but before the tail, so a retry overwrites the tail and leaves the
  // prompt alone.
  const int column = WhereX();
  const int row = WhereY();
  WriteText(tail);
  std::string text = ReadNumberField();
  long double value = default_value;
  while (!text.empty() && !TakeRangedEntry(text, low, high, &value)) {
    SayRejected(text + " is not a number from " + ShortDecimal(low) + " to " + ShortDecimal(high));
    ErrorBeep();
    GotoXY(column, row);
    WriteText(tail);
    ClearToEol();
    text = ReadNumberField();
  }
  return value;
}

}  // namespace obl
