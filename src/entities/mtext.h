// Multi-line texts (MTEXT) as single-line TEXTs: the content string reduced
// to plain lines, and where each line goes.
//
// The explode mode writes DXF R12, which has no MTEXT: each line becomes a
// TEXT of its own. Lines are broken only where the content says so; there
// is no word wrapping to the reference width (group 41).
#ifndef OBL_ENTITIES_MTEXT_H_
#define OBL_ENTITIES_MTEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace obl {

// The plain lines of an MTEXT's content (groups 3 in order, then group 1,
// joined as they are). Line breaks: \P (paragraph), \N (column), \X (the
// dimension text's break) and the caret-coded ^J. Dropped: the formatting
// codes that take a value up to ';' (\f \F \H \C \c \Q \W \T \A \p) and
// those that take none (\L \l \O \o \K \k), and the grouping braces.
// Kept as characters: \~ (a space), \\ \{ \} (the character itself), "^ "
// (a caret), ^I (a space); \S a^b; (a/b, also for the dividers / and #).
// Left as they are, since TEXT reads them the same: %%c %%d %%p and the
// other %% codes, \U+XXXX and \M+NXXXX (the explode mode has decoded
// those before, entities/text_encoding.h). Any other backslash and the
// character after it stay as written. A line that ends the content with a
// break is an empty last line; empty content has no line.
std::vector<std::string> MTextLines(std::string_view content);

// Where line `line` (0 for the first of line_count) of an MTEXT goes, in the
// text's own frame: x along its direction from the insertion point, y
// along its up vector (its extrusion × its direction).
struct MTextLinePlace {
  long double y = 0;   // the line's baseline (x is 0: the alignment does it)
  int horizontal = 0;  // TEXT group 72: 0 left, 1 centre, 2 right
};

// The line pitch is 5/3 of the character height times the spacing factor
// (group 44), as CAD programs space lines by default. The attachment
// (group 71, 1 to 9: top, middle, bottom rows of left, centre, right)
// places the block of lines as CAD programs do, taking a line's top at its
// character height above its baseline: top, the first line's top at the
// insertion point; middle, the block from the first line's top to the
// last line's baseline centred on it; bottom, the last line's baseline on
// it. An attachment outside 1..9 is taken as 1 (top left).
MTextLinePlace PlaceMTextLine(int attachment, int line, int line_count, long double height,
                              long double spacing_factor);

}  // namespace obl

#endif  // OBL_ENTITIES_MTEXT_H_
