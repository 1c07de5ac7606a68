#include "conversion/sections.h"

#include <optional>

#include "conversion/group_lines.h"
#include "conversion/pass_errors.h"

namespace obl {
namespace {

// A header line as SectionStart sees it, fed to *blocks unless null. A
// line shorter than "SECTION" holds neither name.
SectionStart::Kind KindOfHeaderLine(std::string_view text, BlockNotes* blocks) {
  SectionStart::Kind kind;
  const std::optional<int> code = ParseGroupCode(text);
  if (blocks != nullptr && blocks->ExpectsCode()) {
    blocks->Code(code);
  } else if (blocks != nullptr) {
    blocks->Value(blocks->WantsValue() ? NotedValue(text) : std::nullopt);
  }
  if (code) {
    kind.code_0 = *code == 0;
    kind.code_2 = *code == 2;
    return kind;
  }
  if (text.size() < 7) return kind;
  kind.section = IsWord(text, "SECTION");
  kind.entities = IsWord(text, "ENTITIES");
  return kind;
}

}  // namespace

bool CopyHeaderLine(LineReader& in, OutputBuffer& out, LineView line, size_t skip,
                    SectionStart* start) {
  if (!line.continues) {
    start->Step(
        KindOfHeaderLine(line.text().substr(skip), start->note_blocks ? &start->blocks : nullptr));
    return AppendShortLine(out, line.data, line.size);
  }
  // A line longer than the buffer: padded with blanks it may still be one
  // of the four.
  CodeParser code;
  WordMatcher section{"SECTION"}, entities{"ENTITIES"};
  NotedValueText noted;
  for (;;) {
    const std::string_view text = line.text().substr(skip);
    skip = 0;
    code.Feed(text);
    section.Feed(text);
    entities.Feed(text);
    noted.Feed(text);
    if (!Append(out, line.data, line.size)) return false;
    if (!line.continues) break;
    if (!NextLine(in, &line)) return false;
  }
  if (start->note_blocks && start->blocks.ExpectsCode()) {
    start->blocks.Code(code.Code());
  } else if (start->note_blocks) {
    start->blocks.Value(noted.Value());
  }
  SectionStart::Kind kind;
  if (const std::optional<int> value = code.Code()) {
    kind.code_0 = *value == 0;
    kind.code_2 = *value == 2;
  }
  kind.section = section.Matches();
  kind.entities = entities.Matches();
  start->Step(kind);
  return Append(out, "\r\n", 2);
}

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
