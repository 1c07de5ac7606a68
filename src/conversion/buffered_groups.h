// The pass's in-buffer path: groups of the entity section that reach the
// reader's buffer whole, in their usual form, taken straight from it.
#ifndef OBL_CONVERSION_BUFFERED_GROUPS_H_
#define OBL_CONVERSION_BUFFERED_GROUPS_H_

#include "conversion/drawing_notes.h"
#include "conversion/dxf_pass.h"
#include "conversion/point_output.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/point_kernel.h"
#include "projection/projection.h"

namespace obl {

// Groups of a drawing that reach the reader's buffer whole are taken here
// straight from it, as long as they have their usual form; the line-by-line
// reading takes everything else, with the same result. A run of groups whose
// lines all end in CR LF is copied as one block, after the point waiting in
// `pending`, and fed to `notes` (with the points it asks for); for the
// central projection the points read go into the bounds of
// stats->trouble; *eof_line is set to the value line of each group 0 EOF
// taken. Sets *section_ended when the group 0 ENDSEC has been copied;
// returns with the reader at the first group it leaves, or with the error
// that ended the pass (the output then holds everything before the
// failure). Kept out of its caller: inlined there, the loop loses
// registers to the line-by-line reading and runs about 9 % slower.
[[nodiscard]] RunError ConvertBufferedGroups(LineReader& in, OutputBuffer& out,
                                             const ProjectionSetup& setup,
                                             const PointKernel& kernel, PendingPoint& pending,
                                             EntityNotes& notes, ConversionStats* stats,
                                             uint64_t* eof_line, bool* section_ended);

}  // namespace obl

#endif  // OBL_CONVERSION_BUFFERED_GROUPS_H_
