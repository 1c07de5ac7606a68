#include "conversion/dxf_pass.h"

#include <optional>
#include <span>
#include <string_view>

#include "conversion/buffered_groups.h"
#include "conversion/byte_scan.h"
#include "conversion/group_lines.h"
#include "conversion/pass_errors.h"
#include "conversion/point_output.h"
#include "conversion/reference_pass.h"
#include "conversion/sections.h"
#include "projection/point_kernel.h"

namespace obl {
namespace {

constexpr uint64_t kNoOffset = ~uint64_t{0};

// Whether the drawing's last lines are its EOF group, from the lines read
// one by one: the last lines of what the reader holds always are, as the
// in-buffer paths leave them (buffered_groups.h, PlainCopyEnd), so the
// usual path does no more work per line than it did. Only a Ctrl-Z can end
// the input where the in-buffer path of the entities took the groups: it
// notes a group 0 EOF too (one compare an entity).
struct DrawingEnd {
  static constexpr uint64_t kNone = ~uint64_t{0};
  uint64_t zero_line = kNone;  // the last group 0 code line outside the entities
  uint64_t eof_line = kNone;   // the last "EOF" right after a group 0 code line

  // A line outside the entities read one by one (all its pieces); code_0
  // when it is a group 0 code line.
  void HeaderLine(bool code_0, bool eof_word, uint64_t line) {
    if (code_0) {
      zero_line = line;
    } else if (eof_word && zero_line != kNone && zero_line + 1 == line) {
      eof_line = line;
    }
  }
};

// Whether line is the word "EOF" with blanks and tabs around it, in
// kMaxEndWordChars at most.
bool IsEofWord(const LineView& line) {
  return !line.continues && line.size <= kMaxEndWordChars && IsWord(line.text(), "EOF");
}

// Reads the rest of a point whose X code line has been read, and projects it.
RunError ReadPoint(LineReader& in, const ProjectionSetup& setup, const PointKernel& kernel,
                   const LineView& x_code, int digit, ProjectedPoint* point, EntityNotes& notes,
                   PointBounds* bounds) {
  const uint64_t x_code_line = in.line_number;
  point->numbers = ProjectedPoint::Numbers::kWritten;
  point->code_x.Set(x_code);
  Point4 p{0, 0, 0, 1};
  if (RunError error = ReadPointLines(in, digit, &p, &point->code_y, &point->code_z); !error.ok()) {
    return error;
  }
  SetCodeWords(point);
  if (bounds != nullptr) bounds->Add(p.x, p.y, p.z);
  if (notes.WantsPoints()) notes.Point(digit, p.x, p.y, p.z);
  const ProjectionStatus status = TransformPoint(setup, kernel, p, point->written);
  if (status != ProjectionStatus::kOk) return ProjectionError(in.file->name, x_code_line, status);
  return {};
}

// Copies a value line that comes in pieces, the first being line, with
// CR LF, and feeds it to *value.
bool CopyLongLineNoting(LineReader& in, OutputBuffer& out, LineView line, NotedValueText* value) {
  for (;;) {
    value->Feed(line.text());
    if (!Append(out, line.data, line.size)) return false;
    if (!line.continues) break;
    if (!NextLine(in, &line)) return false;
  }
  return Append(out, "\r\n", 2);
}

// The entity section, as group-code and value pairs, after its "ENTITIES"
// line: in the reader's buffer where its groups have their usual form,
// else line by line. Sets *section_ended when its group 0 ENDSEC has been
// copied; *stopped when it stopped before a group 0 at stop_from (PassPart);
// an ok result without either is the input's end.
RunError ConvertEntities(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                         EntityNotes& notes, ConversionStats* stats, uint64_t stop_from,
                         DrawingEnd* drawing_end, bool* section_ended, bool* stopped) {
  LineView line;
  SavedLine long_code;  // a code line that came in pieces
  const PointKernel kernel = MakePointKernel(setup);
  PendingPoint pending;
  pending.depth = {setup.axes.p3 - 1, setup.depth_flip < 0};
  for (;;) {
    if (RunError error = ConvertBufferedGroups(in, out, setup, kernel, pending, notes, stats,
                                               &drawing_end->eof_line, section_ended);
        !error.ok() || *section_ended) {
      return error;
    }
    if (!NextLine(in, &line)) break;
    std::optional<int> code;
    if (!line.continues) {
      code = ParseGroupCode(line.text());
      // Between groups, and the entity's notes begin afresh here: a place
      // to hand the rest to another part.
      if (code == 0 && LineOffset(in, line) >= stop_from && notes.FreshAtNextEntity()) {
        UnreadLine(in, line);
        if (!pending.Flush(out)) return out.error;
        *stopped = true;
        return {};
      }
    } else {
      if (!ReadLongCodeLine(in, line, &long_code, &code)) break;
      line = long_code.view();
    }
    if (code && *code >= 10 && *code <= 16) {
      if (RunError error = ReadPoint(in, setup, kernel, line, *code - 10, pending.Free(), notes,
                                     setup.parallel ? nullptr : &stats->trouble.bounds);
          !error.ok()) {
        if (!pending.Flush(out)) return out.error;
        return error;
      }
      if (!pending.Push(out)) return out.error;
      ++stats->points;
      continue;
    }
    if (!pending.Flush(out)) return out.error;
    if (!code) return NotAGroupCodeError(in.file->name, in.line_number, line.text());
    if (!AppendShortLine(out, line.data, line.size) || !NextLine(in, &line)) break;
    if (*code != 0 && !notes.Wants(*code)) {
      if (!CopyLine(in, out, line)) break;
      continue;
    }
    std::optional<std::string_view> value;
    NotedValueText long_value;
    if (!line.continues) {
      if (*code == 0 && IsEofWord(line)) drawing_end->eof_line = in.line_number;
      value = NotedValue(line.text());
      if (!AppendShortLine(out, line.data, line.size)) break;
    } else {
      if (!CopyLongLineNoting(in, out, line, &long_value)) break;
      value = long_value.Value();
    }
    if (*code != 0) {
      notes.Value(*code, value);
    } else if (value == "ENDSEC") {
      *section_ended = true;
      return {};
    } else {
      notes.Entity(value);
    }
  }
  if (!pending.Flush(out)) return out.error;
  return StreamError(in, out);
}

// The header up to its entity section, from a line where no part of the
// four lines that open it has been seen; the first line of the drawing is
// looked at when `first`.
RunError ConvertHeader(LineReader& in, OutputBuffer& out, bool first, SectionStart* start,
                       DrawingEnd* drawing_end, bool* found) {
  LineView line;
  if (!NextLine(in, &line)) return StreamError(in, out);
  size_t skip = 0;
  if (first) {
    if (RunError refusal = RefuseOtherFileKinds(in, line); !refusal.ok()) return refusal;
    // The byte order mark some programs put before a UTF-8 drawing is no
    // part of its first group code.
    skip = line.text().starts_with("\xEF\xBB\xBF") ? 3 : 0;
  }
  for (;;) {
    const bool eof_word = IsEofWord(line);
    if (!CopyHeaderLine(in, out, line, skip, start)) return StreamError(in, out);
    drawing_end->HeaderLine(start->matched == 1, eof_word, in.line_number);
    skip = 0;
    if (start->matched == SectionStart::kFound) {
      *found = true;
      return {};
    }
    if (!NextLine(in, &line)) return StreamError(in, out);
  }
}

// Where the lines after an entity section can be copied without a look:
// up to at least three lines before the first line of the reader's held
// bytes that holds "ENTITIES" (or a Ctrl-Z), else before their end. No
// section opens before it, and three lines on whether the four lines that
// open one stand in a row depends on no line before them. The lines that
// end at or before the returned byte (null: none) are whole in the buffer.
// *hit_offset is the input offset of the "ENTITIES" found, if one is.
const char* PlainCopyEnd(const LineReader& in, uint64_t* hit_offset) {
  const std::span<const char> held = HeldBytes(in);
  *hit_offset = kNoOffset;
  if (held.empty()) return nullptr;
  const char* const begin = held.data();
  const char* const limit = FindEntitiesWord(begin, begin + held.size());
  if (limit != begin + held.size()) {
    *hit_offset = in.bytes_read - (in.end - static_cast<size_t>(limit - in.buffer.get()));
  }
  // Back over eight line-end bytes, which end four lines at least (a CR LF
  // is two).
  int ends = 0;
  const char* p = limit;
  while (p > begin && ends < 8) {
    --p;
    ends += *p == '\n' || *p == '\r';
  }
  return ends == 8 ? p : nullptr;
}

// After an entity section (OBJECTS and the like): copied line by line up
// to and including the group 2 "ENTITIES" of the next entity section, which
// the four lines open as they open the first; the header's blocks stay
// those that count. Most lines are copied without a look (PlainCopyEnd),
// as one block where they all end in CR LF: a large OBJECTS section goes
// faster than line by line.
RunError CopyToNextSection(LineReader& in, OutputBuffer& out, SectionStart* start,
                           DrawingEnd* drawing_end, bool* found) {
  start->note_blocks = false;
  const char* plain_end = nullptr;
  uint64_t searched_read = ~uint64_t{0};  // in.bytes_read when the held bytes were searched
  uint64_t hit_offset = kNoOffset;
  LineView line;
  while (NextLine(in, &line)) {
    if (plain_end != nullptr) {
      if (!line.continues && line.data + line.size <= plain_end) {
        if (!AppendShortLine(out, line.data, line.size)) break;
        continue;
      }
      plain_end = nullptr;
    }
    const bool eof_word = IsEofWord(line);
    if (!CopyHeaderLine(in, out, line, 0, start)) break;
    drawing_end->HeaderLine(start->matched == 1, eof_word, in.line_number);
    if (start->matched == SectionStart::kFound) {
      *found = true;
      return {};
    }
    // Searched again once more has been read or the "ENTITIES" found is
    // behind.
    const uint64_t next_offset = in.bytes_read - (in.end - in.pos);
    if (in.bytes_read != searched_read || (hit_offset != kNoOffset && next_offset > hit_offset)) {
      plain_end = PlainCopyEnd(in, &hit_offset);
      searched_read = in.bytes_read;
      if (plain_end == nullptr) continue;
      // Through the line end at plain_end.
      const char* const from = HeldBytes(in).data();
      const char* const to = plain_end + 1 + (plain_end[0] == '\r' && plain_end[1] == '\n');
      uint64_t lines = 0;
      if (CountCrLfLines(from, to, &lines)) {
        if (!Append(out, from, static_cast<size_t>(to - from))) break;
        SkipHeldLines(in, to, lines);
        plain_end = nullptr;
      }
    }
  }
  return StreamError(in, out);
}

// ConvertDrawingPart, keeping in *drawing_end what the lines read one by
// one say of the drawing's end.
RunError ConvertPart(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                     ConversionStats* stats, bool first, PassPart* part, DrawingEnd* drawing_end) {
  part->at_boundary = false;
  part->stopped = false;
  if (part->stage == PassStage::kHeader) {
    // Header, tables and blocks: copied up to and including the group 2
    // "ENTITIES" of the section that holds the entities. No boundary
    // inside: the blocks' notes span their lines.
    SectionStart start;
    bool found = false;
    if (RunError error = ConvertHeader(in, out, first, &start, drawing_end, &found);
        !error.ok() || !found) {
      return error;
    }
    stats->entities_found = true;
    part->blocks = std::make_shared<const BlockSet>(start.blocks.WrongInPlan(PlanIsPicture(setup)));
    part->stage = PassStage::kEntities;
    if (part->stop_after_header) {
      part->at_boundary = part->stopped = true;
      return {};
    }
  }
  // Every entity section is converted alike (some programs write several),
  // with the header's blocks; what lies between and after them is copied.
  for (;;) {
    if (part->stage == PassStage::kEntities) {
      static const BlockSet kNoBlocks;
      EntityNotes notes{part->blocks ? part->blocks.get() : &kNoBlocks, &stats->trouble,
                        MakeNotesSetup(setup)};
      const uint64_t entities_line = in.line_number;
      bool section_ended = false;
      const RunError error = ConvertEntities(in, out, setup, notes, stats, part->stop_from,
                                             drawing_end, &section_ended, &part->stopped);
      const bool fresh = notes.FreshAtNextEntity();
      notes.End();
      if (!error.ok() || !section_ended) {
        // Code and value lines alternate: an even count ends before a code
        // line; the notes must begin afresh there too.
        part->at_boundary = error.ok() && (in.line_number - entities_line) % 2 == 0 && fresh;
        return error;
      }
      part->stage = PassStage::kAfterEntities;
    }
    SectionStart start;
    bool found = false;
    if (RunError error = CopyToNextSection(in, out, &start, drawing_end, &found);
        !error.ok() || !found) {
      part->at_boundary = error.ok() && start.matched == 0;
      return error;
    }
    part->stage = PassStage::kEntities;
  }
}

}  // namespace

RunError ConvertDrawingPart(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                            ConversionStats* stats, bool first, PassPart* part) {
  DrawingEnd drawing_end;
  const uint64_t first_line = in.line_number;
  const RunError error = ConvertPart(in, out, setup, stats, first, part, &drawing_end);
  // A part that read no line leaves what the one before it saw.
  if (in.line_number != first_line) stats->ends_with_eof = drawing_end.eof_line == in.line_number;
  return error;
}

RunError ConvertDrawing(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                        ConversionStats* stats, PassPath path) {
  ConversionStats local;
  if (stats == nullptr) stats = &local;
  RunError error;
  switch (path) {
    case PassPath::kFast: {
      PassPart part;
      error = ConvertDrawingPart(in, out, setup, stats, true, &part);
      break;
    }
    case PassPath::kReference:
      error = ConvertDrawingReference(in, out, setup, stats);
      break;
  }
  stats->lines = in.line_number;
  if (!error.ok()) stats->ends_with_eof = false;  // the pass stopped before the end
  return error;
}

RunError ConvertTextFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                          bool (*on_read)(void* context, uint64_t bytes_read), void* context,
                          ConversionStats* stats) {
  LineReader reader;
  InitLineReader(&reader, &input);
  reader.on_read = on_read;
  reader.on_read_context = context;
  OutputBuffer out;
  InitOutputBuffer(&out, &output);
  RunError error = ConvertDrawing(reader, out, setup, stats);
  if (!FlushOutput(out) && error.ok()) error = out.error;
  return error;
}

}  // namespace obl
