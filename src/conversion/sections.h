// The pass's section state machine outside the entities: the first line's
// refusal of files that are no ASCII drawing, and the header, tables and
// blocks copied line by line until the four lines that open the entity
// section; after it, the lines up to those that open another.
#ifndef OBL_CONVERSION_SECTIONS_H_
#define OBL_CONVERSION_SECTIONS_H_

#include <cstddef>
#include <string_view>

#include "conversion/drawing_notes.h"
#include "platform/run_error.h"
#include "platform/text_file.h"

namespace obl {

// How far the header has come through the four lines that open the entity
// section: a group 0 "SECTION", then a group 2 "ENTITIES", the names with
// blanks and tabs around them. A line that is a group 0 code starts the
// match again; no line can stand for two of the four. In the header also
// notes the blocks that hold geometry, for the entities' notes; after an
// entity section, where the next one is looked for, the header's blocks
// stay those that count, and none are noted (note_blocks false).
struct SectionStart {
  static constexpr int kFound = 4;
  int matched = 0;
  bool note_blocks = true;
  BlockNotes blocks;

  struct Kind {
    bool code_0 = false, code_2 = false, section = false, entities = false;
  };
  void Step(const Kind& kind) {
    const bool fits[4] = {kind.code_0, kind.section, kind.code_2, kind.entities};
    matched = fits[matched] ? matched + 1 : kind.code_0 ? 1 : 0;
  }
};

// Copies a header line (all its pieces, from `line`) and moves *start on.
// The first `skip` bytes of the line (a byte order mark) are copied but not
// looked at. False when the reader or the writer failed (see StreamError).
[[nodiscard]] bool CopyHeaderLine(LineReader& in, OutputBuffer& out, LineView line, size_t skip,
                                  SectionStart* start);

// Files that are not ASCII drawings, told by their first line (`first`, the
// reader's first piece of it): a binary DXF, a UTF-16 text, a DWG drawing,
// and any text whose first line, a UTF-8 byte order mark left off, is no
// group code (blank, or a word). Copied line by line they would come out
// cut, garbled or empty with no word said. Error 108 on line 1; ok for a
// first line that is a group code, or, longer than kMinBufferBytes, may
// still be one by those bytes (so that the answer is the same in a buffer
// of any size). Every reader of drawings asks this of its first line.
[[nodiscard]] RunError RefuseOtherFileKinds(const LineReader& in, const LineView& first);

}  // namespace obl

#endif  // OBL_CONVERSION_SECTIONS_H_
