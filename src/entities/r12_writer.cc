#include "entities/r12_writer.h"

#include "conversion/pass_errors.h"
#include "numbers/number_text.h"
#include "projection/geometry.h"
#include "projection/point_kernel.h"

namespace obl {

namespace {

// value right-aligned in width columns at the end of text[0, 24); returns
// where it starts. Written by hand: snprintf took a quarter of the time.
char* RightAligned(char (&text)[24], long value, int width) {
  char* p = text + sizeof text;
  const bool negative = value < 0;
  unsigned long magnitude =
      negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  while (text + sizeof text - p < width) *--p = ' ';
  return p;
}

}  // namespace

bool WriteCode(OutputBuffer& out, int code) {
  // The codes of points and the usual groups, from a table of their lines.
  static const auto kShort = [] {
    struct Lines {
      char text[100][8];
    } lines{};
    for (int c = 0; c < 100; ++c) {
      lines.text[c][0] = ' ';
      lines.text[c][1] = c < 10 ? ' ' : static_cast<char>('0' + c / 10);
      lines.text[c][2] = static_cast<char>('0' + c % 10);
      lines.text[c][3] = '\r';
      lines.text[c][4] = '\n';
    }
    return lines;
  }();
  if (code >= 0 && code < 100) return Append(out, kShort.text[code], 5);
  char text[24];
  const char* p = RightAligned(text, code, 3);
  return AppendLine(out, p, static_cast<size_t>(text + sizeof text - p));
}

bool WriteTextGroup(OutputBuffer& out, int code, std::string_view text) {
  return WriteCode(out, code) && AppendLine(out, text.data(), text.size());
}

bool WriteIntegerGroup(OutputBuffer& out, int code, long value) {
  char text[24];
  const char* p = RightAligned(text, value, 6);
  return WriteCode(out, code) && AppendLine(out, p, static_cast<size_t>(text + sizeof text - p));
}

bool WriteRealGroup(OutputBuffer& out, int code, long double value) {
  char text[kFormatBufferSize + 2];
  const size_t size = WriteCoordinateLine(text, &value);
  return WriteCode(out, code) && Append(out, text, size);
}

bool WriteRawPoint(OutputBuffer& out, int base, const long double value[3]) {
  for (int k = 0; k < 3; ++k) {
    if (!WriteRealGroup(out, base + 10 * k, value[k])) return false;
  }
  return true;
}

bool WriteInputText(R12Writer& writer, int code, std::string_view value) {
  if (!NeedsEncoding(value)) return WriteTextGroup(*writer.out, code, value);
  return WriteTextGroup(*writer.out, code, OutputText(writer.text, value));
}

const std::string& WrittenName(R12Writer& writer, NameKind kind, std::string_view name) {
  if (writer.last_written[kind] != nullptr && writer.last_name[kind] == name) {
    return *writer.last_written[kind];
  }
  std::unordered_map<std::string, std::string>& written = writer.written_names[kind];
  const std::string key(name);
  auto it = written.find(key);
  if (it == written.end()) {
    const std::string& form = R12Name(writer.names[kind], DecodeText(writer.text, name));
    it = written.emplace(key, EncodeText(writer.text, form)).first;
  }
  // The map's elements stay where they are as it grows.
  writer.last_name[kind] = key;
  writer.last_written[kind] = &it->second;
  return it->second;
}

bool WriteInputName(R12Writer& writer, int code, std::string_view name) {
  const NameKind kind = code == 8 ? kLayerName : code == 6 ? kLinetypeName : kStyleName;
  return WriteTextGroup(*writer.out, code, WrittenName(writer, kind, name));
}

namespace {

// A layer or linetype name of an entity begun, noted among names and
// written under code.
bool WriteBegunName(R12Writer& writer, int code, NameKind kind, const std::string& name,
                    std::set<std::string>* names) {
  const std::string*& written = writer.begun_written[kind];
  if (written == nullptr || writer.begun_name[kind] != name) {
    names->insert(name);
    writer.begun_name[kind] = name;
    // The map's elements stay where they are as it grows.
    written = &WrittenName(writer, kind, name);
  }
  return WriteTextGroup(*writer.out, code, *written);
}

}  // namespace

bool BeginEntity(R12Writer& writer, std::string_view type, const EntityLook& look, bool counted) {
  OutputBuffer& out = *writer.out;
  if (counted) ++writer.entities;
  if (!WriteTextGroup(out, 0, type) ||
      !WriteBegunName(writer, 8, kLayerName, look.layer, &writer.layers)) {
    return false;
  }
  if (!look.linetype.empty() &&
      !WriteBegunName(writer, 6, kLinetypeName, look.linetype, &writer.linetypes)) {
    return false;
  }
  return look.colour == 256 || WriteIntegerGroup(out, 62, look.colour);
}

RunError ProjectPoint(R12Writer& writer, const Point4& p, uint64_t line, long double out[3]) {
  const ProjectionStatus status = TransformPoint(*writer.setup, writer.kernel, p, out);
  if (status != ProjectionStatus::kOk) {
    return ProjectionError(writer.file, line, status);
  }
  ExtendExtents(writer, out);
  return {};
}

void ExtendExtents(R12Writer& writer, const long double p[3]) {
  if (!writer.has_extents) {
    for (int k = 0; k < 3; ++k) writer.min[k] = writer.max[k] = p[k];
    writer.has_extents = true;
  }
  for (int k = 0; k < 3; ++k) {
    if (p[k] < writer.min[k]) writer.min[k] = p[k];
    if (p[k] > writer.max[k]) writer.max[k] = p[k];
  }
}

bool WriteProjectedPoint(R12Writer& writer, int base, const long double projected[3]) {
  return WriteRawPoint(*writer.out, base, projected);
}

RunError WritePoint(R12Writer& writer, int base, const Point4& p, uint64_t line) {
  long double projected[3];
  if (RunError error = ProjectPoint(writer, p, line, projected); !error.ok()) return error;
  if (!WriteProjectedPoint(writer, base, projected)) return writer.out->error;
  return {};
}

}  // namespace obl

namespace obl {

RunError WritePolylineOrigin(R12Writer& writer, uint64_t line) {
  long double projected[3];
  const ProjectionStatus status =
      TransformPoint(*writer.setup, writer.kernel, Point4{0, 0, 0, 1}, projected);
  if (status != ProjectionStatus::kOk) {
    return ProjectionError(writer.file, line, status);
  }
  if (!WriteRawPoint(*writer.out, 10, projected)) return writer.out->error;
  return {};
}

}  // namespace obl
