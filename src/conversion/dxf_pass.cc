#include "conversion/dxf_pass.h"

#include <string_view>

#include "conversion/buffered_groups.h"
#include "conversion/group_lines.h"
#include "conversion/pass_errors.h"
#include "conversion/point_output.h"
#include "conversion/reference_pass.h"
#include "conversion/sections.h"
#include "projection/setup.h"

namespace obl {
namespace {

// Reads the rest of a point whose X code line has been read and projects
// it. False, with *error set, on failure.
bool ReadPoint(LineReader& in, const ProjectionSetup& setup, const LineView& x_code, int digit,
               ProjectedPoint* point, RunError* error) {
  const uint64_t x_code_line = in.line_number;
  point->keyed = point->has_text = false;
  point->code_x.Set(x_code);
  Point4 p{0, 0, 0, 1};
  if (!ReadPointLines(in, digit, &p, &point->code_y, &point->code_z, error)) return false;
  SetCodeWords(point);
  const ProjectionStatus status = TransformPoint(setup, p, point->written);
  if (status != ProjectionStatus::kOk) {
    *error = ProjectionError(in.file->name, x_code_line, status);
    return false;
  }
  return true;
}

RunError Finish(const LineReader& in, const OutputBuffer& out) {
  if (!in.error.ok()) return in.error;
  return out.error;
}

RunError ConvertDrawingFast(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                            ConversionStats* stats) {
  LineView line;

  // Header, tables and blocks: copied up to and including the group 2
  // "ENTITIES" of the section that holds the entities.
  if (!NextLine(in, &line)) return Finish(in, out);
  if (const RunError refusal = RefuseOtherFileKinds(in, line); !refusal.ok()) return refusal;
  SectionStart start;
  // The byte order mark some programs put before a UTF-8 drawing is no
  // part of its first group code.
  size_t skip = line.text().starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    if (!CopyHeaderLine(in, out, line, skip, &start)) return Finish(in, out);
    skip = 0;
    if (start.matched == SectionStart::kFound) break;
    if (!NextLine(in, &line)) return Finish(in, out);
  }
  stats->entities_found = true;

  // The entity section, as group-code and value pairs.
  SavedLine long_code;  // a code line that came in pieces
  PendingPoint pending;
  pending.depth = {setup.axes.p3 - 1, setup.depth_flip < 0};
  RunError point_error;  // set only when a point fails
  bool section_open = true;
  while (section_open) {
    const BufferedStop stop = ConvertBufferedGroups(in, out, setup, pending, stats, &point_error);
    if (stop == BufferedStop::kFailed) {
      return point_error;
    }
    if (stop == BufferedStop::kSectionEnd) {
      section_open = false;
      break;
    }
    if (!NextLine(in, &line)) break;
    int code = 0;
    bool is_code;
    if (!line.continues) {
      is_code = ParseGroupCode(line.text(), &code);
    } else {
      is_code = ReadLongCodeLine(in, line, &long_code, &code);
      if (!in.error.ok()) break;
      line = long_code.view();
    }
    if (code >= 10 && code <= 16 && is_code) {
      if (!ReadPoint(in, setup, line, code - 10, pending.Free(), &point_error)) {
        pending.Flush(out);
        return point_error;
      }
      pending.Push(out);
      ++stats->points;
      continue;
    }
    pending.Flush(out);
    if (!is_code) {
      return NotAGroupCodeError(in.file->name, in.line_number, line.text());
    }
    if (!AppendShortLine(out, line.data, line.size)) break;
    if (!NextLine(in, &line)) break;
    if (code == 0 && line.continues) {
      bool endsec = false;
      if (!CopyLongLineMatching(in, out, line, "ENDSEC", &endsec)) break;
      section_open = !endsec;
      continue;
    }
    section_open = !(code == 0 && IsWord(line.text(), "ENDSEC"));
    if (!CopyLine(in, out, line)) break;
  }
  pending.Flush(out);
  if (section_open) return Finish(in, out);

  // After the entity section (OBJECTS and the like): copied unchanged.
  while (NextLine(in, &line)) {
    if (!CopyLine(in, out, line)) break;
  }
  return Finish(in, out);
}

}  // namespace

RunError ConvertDrawing(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                        ConversionStats* stats, PassPath path) {
  ConversionStats local;
  if (stats == nullptr) stats = &local;
  RunError error;
  switch (path) {
    case PassPath::kFast:
      error = ConvertDrawingFast(in, out, setup, stats);
      break;
    case PassPath::kReference:
      error = ConvertDrawingReference(in, out, setup, stats);
      break;
  }
  stats->lines = in.line_number;
  return error;
}

RunError ConvertTextFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                          void (*on_read)(void* context, uint64_t bytes_read), void* context,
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
