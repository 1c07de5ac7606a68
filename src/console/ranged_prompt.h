// The ranged number prompt: asks for one real number on the current line,
// with its default shown, and insists with the error beep on a valid number
// inside a closed range.
#ifndef OBL_CONSOLE_RANGED_PROMPT_H_
#define OBL_CONSOLE_RANGED_PROMPT_H_

#include <string>
#include <string_view>

namespace obl {

// True when low <= x <= high.
bool InRange(long double x, long double low, long double high);

// What follows the prompt: " <", the default in 12 columns with 4 decimals,
// "> ". For 0.5: " <      0.5000> ".
std::string RangedPromptTail(long double default_value);

// True, with *value set, when text is a plain decimal (at most one sign,
// digits with at most one point, a point alone being 0) inside [low, high].
bool TakeRangedEntry(std::string_view text, long double low, long double high, long double* value);

// Writes prompt and its tail at the cursor and reads a number field after
// them. Enter alone gives default_value. A text that is not a number or lies
// outside [low, high] sounds the error beep; the tail is written again over
// the rejected entry and the field is read again.
// REQUIRES: low <= default_value <= high.
long double AskReal(std::string_view prompt, long double default_value, long double low,
                    long double high);

}  // namespace obl

#endif  // OBL_CONSOLE_RANGED_PROMPT_H_
