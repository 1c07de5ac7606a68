// The conversion pass read plainly: the rules of dxf_pass.h, one whole line
// at a time, with the C library's number reading and writing and the
// projection checked stage by stage. Nothing here is tuned; it exists so that
// the fast path can be compared with it on the same bytes (the pass's tests
// and its fuzz target do), and it is the place to learn the rules from.
//
// The rules, in the order the pass meets them:
// - The first line refuses the file (error 108) if it is "AutoCAD Binary DXF"
//   or starts with a UTF-16 byte order mark. A UTF-8 byte order mark is no
//   part of the first line's text (but is copied).
// - Header, tables and blocks are copied line by line until the entity
//   section opens: a group 0 code line, "SECTION", a group 2 code line,
//   "ENTITIES", in four lines in a row (names with blanks and tabs around).
// - A code line is an integer of at most nine digits, optionally negative,
//   with blanks and tabs around it. In the entity section code lines and
//   value lines alternate; a line where a code belongs that is none is
//   error 107.
// - A point is a code line of group 1k (k = 0..6) with its value, then 2k
//   and 3k with theirs (else error 107 at its X code line). A coordinate is
//   the token after any leading blanks and control bytes, up to the first
//   blank or tab; it must be a number of at most 64 characters (else error
//   106 at its line). The projection's faults
//   are errors 200, 205 and 207 at the X code line. The point's three value
//   lines are written as the projected X, Y and the depth, 14 columns with 6
//   decimals; its code lines are copied.
// - A group 0 whose value is "ENDSEC" (blanks and tabs around) closes the
//   section; everything after it is copied, up to and including the four
//   lines that open another entity section as they open the first: its
//   points are converted and its groups noted alike, with the blocks of the
//   header.
// - Each entity section's groups, its points among them, go to the notes
//   of drawing_notes.h, read here from each entity's groups once it ends.
// - Every line written ends in CR LF. On failure the output holds every
//   line before the failing point or line. A read failure ends the pass
//   with the reader's error, a write failure with the output's.
//
// Memory: each line is held whole, however long.
#ifndef OBL_CONVERSION_REFERENCE_PASS_H_
#define OBL_CONVERSION_REFERENCE_PASS_H_

#include <cstdint>

#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

struct ConversionStats;

// ConvertDrawing's reference path (see dxf_pass.h for the contract).
[[nodiscard]] RunError ConvertDrawingReference(LineReader& in, OutputBuffer& out,
                                               const ProjectionSetup& setup,
                                               ConversionStats* stats);

}  // namespace obl

#endif  // OBL_CONVERSION_REFERENCE_PASS_H_
