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

// A DWG drawing opens with its version in six bytes ("AC1009" for R12,
// "AC1015" for R2000, "AC1032" for R2018; "AC1.50", "AC2.10" for the first
// releases), binary from the seventh on.
bool StartsLikeDwg(std::string_view text) {
  if (text.size() < 6 || text[0] != 'A' || text[1] != 'C' || !IsDigit(text[2])) return false;
  for (size_t i = 3; i < 6; ++i) {
    if (!IsDigit(text[i]) && text[i] != '.') return false;
  }
  if (text.size() == 6) return true;
  const unsigned char next = static_cast<unsigned char>(text[6]);
  return next < 32 || next >= 127;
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
  std::string_view text = first.text();
  const std::string& file = in.file->name;
  if (!first.continues && text == "AutoCAD Binary DXF") {
    return OtherFileKindError(file, OtherFileKind::kBinaryDxf);
  }
  if (text.size() >= 2 &&
      ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    return OtherFileKindError(file, OtherFileKind::kUtf16);
  }
  if (StartsLikeDwg(text)) return OtherFileKindError(file, OtherFileKind::kDwg, text);
  // Every DXF drawing starts with a group code (0 SECTION, or a 999
  // comment); anything else is some other text, and copied it would come
  // out as a drawing without entities, reported as a success.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Judged by its first kMinBufferBytes, which every reader holds whole
  // whatever its buffer: a longer line that is only blanks, tabs and
  // digits so far may still be a code, and what follows decides, as for
  // any code line.
  const bool longer = first.continues || first.size > kMinBufferBytes;
  std::string_view judged = first.text().substr(0, kMinBufferBytes);
  judged.remove_prefix(first.size - text.size());  // the byte order mark
  CodeParser code;
  code.Feed(judged);
  if (longer ? code.stage != CodeParser::kBad : code.Code().has_value()) return {};
  if (code.stage == CodeParser::kLeading) {
    return OtherFileKindError(file, OtherFileKind::kBlankFirstLine);
  }
  return OtherFileKindError(file, OtherFileKind::kNoGroupCode, text);
}

}  // namespace obl
