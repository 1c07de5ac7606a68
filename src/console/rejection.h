// A refused answer said in words. On a terminal the reject signal and the
// question written again tell it; with keys from a pipe and plain output (a
// script's log) the prompt of the next try would follow the refused entry
// on the same line, so the refusal gets a line of its own there.
#ifndef OBL_CONSOLE_REJECTION_H_
#define OBL_CONSOLE_REJECTION_H_

#include <string>
#include <string_view>

namespace obl {

// With plain output and keys that are not typed on a terminal, ends the open
// line and writes "rejected: " + reason and a line end; the question asked
// again then starts a new line. Otherwise nothing. The screen model is not
// changed.
void SayRejected(std::string_view reason);

// A key as a refusal shows it: the character itself when printable ASCII,
// else "key N" with its code.
std::string KeyForMessage(char key);

}  // namespace obl

#endif  // OBL_CONSOLE_REJECTION_H_
