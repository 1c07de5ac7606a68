// The projection option dialogue: plane, angle pair, octant, reduction along
// the oblique axis and arcs, asked on rows 8 to 23 below the file names.
#ifndef OBL_DIALOGUE_OPTION_DIALOGUE_H_
#define OBL_DIALOGUE_OPTION_DIALOGUE_H_

#include <string_view>

#include "projection/projection.h"

namespace obl {

// One single-key question on `row`: clears the row, writes prompt from
// column 1 and reads a key. A key outside `valid_keys` sounds the reject
// signal and the row is written again; a valid one the accept signal. Enter
// and blank (and so every extended key) give default_key. The key taken is
// echoed after the prompt.
// REQUIRES: valid_keys holds Enter (13) and blank.
char AskSingleKey(int row, std::string_view prompt, std::string_view valid_keys, char default_key);

// Asks every option in turn and returns the answers. A yes to the reduction
// asks the coefficient on row 19 (0.00001 to 100000, default 0.5); a yes to
// arcs writes the rotation notice on row 23 and waits 500 ms.
ProjectionChoices AskProjectionOptions();

}  // namespace obl

#endif  // OBL_DIALOGUE_OPTION_DIALOGUE_H_
