// The one pass over a drawing: copies an ASCII DXF text line by line and
// replaces every point of its ENTITIES sections by its oblique projection.
//
// Up to the line "ENTITIES" every line is copied. After it, code lines and
// value lines alternate; a code line is read as an integer with blanks and
// tabs around it ignored. A point is group 1k (k = 0..6) with its value, then
// 2k and 3k with theirs; its three value lines are replaced by the projected
// X, Y and the depth, each in 14 columns with 6 decimals. The group 0
// "ENDSEC" that closes the section ends the projection; the rest is copied,
// up to another ENTITIES section (some programs write several), opened by
// the same four lines as the first and converted alike.
// Every line written ends in CR LF. Lines of any length are read the same
// whatever the buffer size. Memory stays constant, but for a code line padded
// with more blanks than the line buffer holds: it is kept whole.
#ifndef OBL_CONVERSION_DXF_PASS_H_
#define OBL_CONVERSION_DXF_PASS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "conversion/drawing_notes.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

struct ConversionStats {
  uint64_t lines = 0;   // input lines read
  uint64_t points = 0;  // points projected
  bool entities_found = false;
  // The last two lines read are a group 0 code line and "EOF" (blanks and
  // tabs around it, kMaxEndWordChars at most): without them a drawing
  // that converts whole may be one cut short. False after a failure.
  bool ends_with_eof = false;
  TroubleCounts trouble;  // what the points' rewrite draws wrong (drawing_notes.h)
};

// What both programs say after a run with !entities_found ("PROGRAM: NAME: "
// and this): the copy is easily taken for a conversion.
inline constexpr const char* kNoEntitiesWarning = "no ENTITIES section: nothing was projected";
// What both say after a run with !ends_with_eof that read a line: the copy
// is faithful, but the drawing it copies may be cut short.
inline constexpr const char* kNoEofWarning =
    "the drawing ends without its EOF group: it may be cut short";
// The longest line that can be the "EOF" that ends a drawing: lines this
// long always come whole (text_file.h), in a buffer of any size.
inline constexpr size_t kMaxEndWordChars = kMinBufferBytes;

// The two readings of the rules, alike in every byte written and every
// error: the fast one the programs use, and the plain reference
// (reference_pass.h) that tests and fuzzing compare it with.
enum class PassPath { kFast, kReference };

// Runs the pass from in to out. On failure, out holds every line before the
// failing point (the caller still flushes it) and nothing after it; the error
// names the input line (for a point, the line of its X code).
[[nodiscard]] RunError ConvertDrawing(LineReader& in, OutputBuffer& out,
                                      const ProjectionSetup& setup,
                                      ConversionStats* stats = nullptr,
                                      PassPath path = PassPath::kFast);

// Where a pass over a part of a drawing stands: in the header (before the
// first entity section), in an entity section, or after one (looking for
// the four lines that open the next).
enum class PassStage { kHeader, kEntities, kAfterEntities };

// A part of a drawing as ConvertDrawingPart took it: the stage it began in
// (set by the caller) and the stage it ended in, and whether it ended where
// the next line can begin a part of that stage: never in the header (the
// blocks' notes span lines), in a section before a code line where the
// notes begin afresh (at a group 0 only, the caller sees to that; and not
// inside a 2D polyline, drawing_notes.h), after one where no line of the
// four that open the next is pending. After a section, the place before a
// group 0 code line is a boundary whatever is pending (that line starts
// the four again), though at_boundary may not say so: the caller sees to
// that too.
using BlockSet = std::unordered_set<std::string>;
struct PassPart {
  PassStage stage = PassStage::kHeader;
  bool at_boundary = false;
  // The blocks that hold geometry (drawing_notes.h): set by the part that
  // read the header, to be given to the parts after it.
  std::shared_ptr<const BlockSet> blocks;
  // Set by the caller: a part that reads the header ends right after it,
  // at the boundary before the first entity section's first code line (with
  // stage kEntities); the same reader and output can go on from there.
  bool stop_after_header = false;
  // Set by the caller: a part ends in an entity section before the first
  // group 0 code line that it reads one by one, that begins at or after
  // this byte of the reader's input (LineOffset) and where the notes begin
  // afresh, at the boundary before
  // that line, the reader standing at it: the same reader and output can
  // go on from there, or a part that begins with the line. Read one by one
  // are the last lines of what the reader holds, the first after each of
  // its reads, and what the in-buffer path leaves (buffered_groups.h): a
  // reader fed a chunk at a time stops at latest at the start of the first
  // chunk after stop_from that begins with a group 0 outside a 2D polyline.
  static constexpr uint64_t kNoStop = ~uint64_t{0};
  uint64_t stop_from = kNoStop;
  // Set by the pass: it ended at one of the stops above.
  bool stopped = false;
};

// The fast path over the lines of `in`, which begin in stage part->stage
// (at a code line in an entity section; after one, with none of the lines
// that open the next pending); `first` when they begin the
// drawing (its first line is then looked at). ConvertDrawing is this from
// the header with `first`; the parallel pass converts its chunks so. Lines
// are numbered on from in.line_number.
[[nodiscard]] RunError ConvertDrawingPart(LineReader& in, OutputBuffer& out,
                                          const ProjectionSetup& setup, ConversionStats* stats,
                                          bool first, PassPart* part);

// Runs the pass from input to output through buffers of their own, and hands
// the output everything converted, also when the pass fails. on_read, if not
// null, is called with context after each read from input (see LineReader);
// when it returns false (a break), the pass ends as on a failed read, with
// error EINTR, and the output still gets what was converted. Nothing is
// thrown through the pass. stats, if not null, receives what the pass
// counted.
[[nodiscard]] RunError ConvertTextFiles(TextFile& input, TextFile& output,
                                        const ProjectionSetup& setup,
                                        bool (*on_read)(void* context,
                                                        uint64_t bytes_read) = nullptr,
                                        void* context = nullptr, ConversionStats* stats = nullptr);

}  // namespace obl

#endif  // OBL_CONVERSION_DXF_PASS_H_
