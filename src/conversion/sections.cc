#include "conversion/sections.h"

#include "conversion/group_lines.h"
#include "conversion/pass_errors.h"

namespace obl {
namespace {

// A header line as SectionStart sees it. Most lines are told apart by their
// length and first letter, without trimming.
SectionStart::Kind KindOfHeaderLine(std::string_view text) {
  SectionStart::Kind kind;
  int code = -1;
  if (ParseGroupCode(text, &code)) {
    kind.code_0 = code == 0;
    kind.code_2 = code == 2;
    return kind;
  }
  if (text.size() < 7) return kind;
  kind.section = IsWord(text, "SECTION");
  kind.entities = IsWord(text, "ENTITIES");
  return kind;
}

}  // namespace

// Copies a header line (all its pieces, from `line`) and moves *start on.
// The first `skip` bytes of the line (a byte order mark) are copied but not
// looked at.
bool CopyHeaderLine(LineReader& in, OutputBuffer& out, LineView line, size_t skip,
                    SectionStart* start) {
  if (!line.continues) {
    start->Step(KindOfHeaderLine(line.text().substr(skip)));
    return AppendShortLine(out, line.data, line.size);
  }
  // A line longer than the buffer: padded with blanks it may still be one
  // of the four.
  CodeParser code;
  WordMatcher section{"SECTION"}, entities{"ENTITIES"};
  for (;;) {
    const std::string_view text = line.text().substr(skip);
    skip = 0;
    code.Feed(text);
    section.Feed(text);
    entities.Feed(text);
    if (!Append(out, line.data, line.size)) return false;
    if (!line.continues) break;
    if (!NextLine(in, &line)) return false;
  }
  SectionStart::Kind kind;
  int value = -1;
  if (code.Done(&value)) {
    kind.code_0 = value == 0;
    kind.code_2 = value == 2;
  }
  kind.section = section.Matches();
  kind.entities = entities.Matches();
  start->Step(kind);
  return Append(out, "\r\n", 2);
}

// Files that are not ASCII drawings, told by their first line: copied line
// by line they would come out cut or garbled with no word said.
RunError RefuseOtherFileKinds(const LineReader& in, const LineView& first) {
  const std::string_view text = first.text();
  if (!first.continues && text == "AutoCAD Binary DXF") {
    return OtherFileKindError(in.file->name, OtherFileKind::kBinaryDxf);
  }
  if (text.size() >= 2 &&
      ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    return OtherFileKindError(in.file->name, OtherFileKind::kUtf16);
  }
  return {};
}

}  // namespace obl
