// The pass's in-buffer path: groups of the entity section that reach the
// reader's buffer whole, in their usual form, taken straight from it.
#ifndef OBL_CONVERSION_BUFFERED_GROUPS_H_
#define OBL_CONVERSION_BUFFERED_GROUPS_H_

#include "conversion/dxf_pass.h"
#include "conversion/point_output.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

enum class BufferedStop {
  kOtherForm,   // the next group is left to the line-by-line reading
  kSectionEnd,  // the group 0 ENDSEC has been copied
  kFailed,      // *error is set; the output holds everything before the failure
};

// Groups of a drawing that reach the reader's buffer whole are taken here
// straight from it, as long as they have their usual form; the line-by-line
// reading takes everything else, with the same result. A run of groups whose
// lines all end in CR LF is copied as one block, after the point waiting in
// `pending`. Kept out of its caller: inlined there, the loop loses
// registers to the line-by-line reading and runs about 9 % slower.
BufferedStop ConvertBufferedGroups(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                                   PendingPoint& pending, ConversionStats* stats, RunError* error);

}  // namespace obl

#endif  // OBL_CONVERSION_BUFFERED_GROUPS_H_
