#include "conversion/point_output.h"

namespace obl {

// Sets the code words of a point from its saved code lines.
void SetCodeWords(ProjectedPoint* point) {
  const SavedLine* const lines[3] = {&point->code_x, &point->code_y, &point->code_z};
  for (int i = 0; i < 3; ++i) {
    if (lines[i]->size > 6) {
      point->code_lines = ProjectedPoint::CodeLines::kSaved;
      return;
    }
  }
  point->code_lines = ProjectedPoint::CodeLines::kWords;
  for (int i = 0; i < 3; ++i) {
    point->code_words[i] = CodeLineWord(lines[i]->small, lines[i]->size);
    point->code_sizes[i] = lines[i]->size + 2;
  }
}

namespace {

// The output room a point written straight into the buffer may touch: three
// code lines stored as 8-byte words and three numbers, each formatted in
// place where it may use kFormatBufferSize bytes.
constexpr size_t kPointRoom = 3 * 8 + 3 * (kFormatBufferSize + 2);

// WritePoint for a point with a long code line, or near the end of the
// output buffer; off the usual path.
__attribute__((noinline)) bool AppendPoint(OutputBuffer& out, const ProjectedPoint& point,
                                           const DepthSource& depth) {
  const SavedLine* const lines[3] = {&point.code_x, &point.code_y, &point.code_z};
  char text[kFormatBufferSize + 2];
  for (int i = 0; i < 3; ++i) {
    bool written;
    if (point.code_lines == ProjectedPoint::CodeLines::kWords) {
      char word[8];
      std::memcpy(word, &point.code_words[i], 8);
      written = Append(out, word, point.code_sizes[i]);
    } else {
      written = AppendShortLine(out, lines[i]->data(), lines[i]->size);
    }
    if (!written) return false;
    const bool decimals = point.numbers == ProjectedPoint::Numbers::kDecimals ||
                          point.numbers == ProjectedPoint::Numbers::kMillionths;
    if (point.numbers == ProjectedPoint::Numbers::kCached) {
      written = Append(out, point.text + 16 * i, 16);
    } else if (i < 2 && point.numbers == ProjectedPoint::Numbers::kMillionths) {
      StoreLineWords(text, point.xy_lines[i]);
      written = Append(out, text, 16);
    } else if (i == 2 && decimals) {
      written =
          Append(out, text, WriteShortDecimalLine(text, point.keys[depth.axis], depth.negated));
    } else {
      written = Append(out, text, WriteCoordinateLine(text, &point.written[i]));
    }
    if (!written) return false;
  }
  return true;
}

}  // namespace

// The point's six lines. Flattened: the number writers are inlined here,
// without the register saves of their calls.
__attribute__((flatten)) bool WritePoint(OutputBuffer& out, const ProjectedPoint& point,
                                         PointCache& cache, const DepthSource& depth) {
  if (point.code_lines == ProjectedPoint::CodeLines::kSaved ||
      out.capacity - out.used < kPointRoom) {
    return AppendPoint(out, point, depth);
  }
  char* const start = out.buffer.get() + out.used;
  char* at = start;
  const auto code_line = [&](int i) {
    std::memcpy(at, &point.code_words[i], 8);
    at += point.code_sizes[i];
  };
  code_line(0);
  if (point.numbers == ProjectedPoint::Numbers::kCached) {
    std::memcpy(at, point.text, 16);
    at += 16;
    code_line(1);
    std::memcpy(at, point.text + 16, 16);
    at += 16;
    code_line(2);
    std::memcpy(at, point.text + 32, 16);
    out.used += static_cast<size_t>(at + 16 - start);
    return true;
  }
  if (point.numbers == ProjectedPoint::Numbers::kMillionths) {
    // The three lines in one array for the cache, the depth's kept in
    // registers (see CoordinateLineWords).
    CoordinateLineWords lines[3] = {point.xy_lines[0], point.xy_lines[1], {}};
    const auto number_line = [&](const CoordinateLineWords& line) {
      StoreLineWords(at, line);
      at += 16;
    };
    number_line(lines[0]);
    code_line(1);
    number_line(lines[1]);
    code_line(2);
    if (ShortDecimalLineWords(point.keys[depth.axis], depth.negated, &lines[2])) {
      number_line(lines[2]);
      cache.Add(point.keys, lines);
    } else {
      at += WriteShortDecimalLine(at, point.keys[depth.axis], depth.negated);
    }
    out.used += static_cast<size_t>(at - start);
    return true;
  }
  char* const x = at;
  const size_t x_size = WriteCoordinateLine(at, &point.written[0]);
  at += x_size;
  code_line(1);
  char* const y = at;
  const size_t y_size = WriteCoordinateLine(at, &point.written[1]);
  at += y_size;
  code_line(2);
  char* const z = at;
  const bool decimals = point.numbers == ProjectedPoint::Numbers::kDecimals;
  const size_t z_size = decimals ? WriteShortDecimalLine(at, point.keys[depth.axis], depth.negated)
                                 : WriteCoordinateLine(at, &point.written[2]);
  out.used += static_cast<size_t>(at + z_size - start);
  if (decimals && x_size == 16 && y_size == 16 && z_size == 16) {
    char text[3 * 16];
    std::memcpy(text, x, 16);
    std::memcpy(text + 16, y, 16);
    std::memcpy(text + 32, z, 16);
    cache.Add(point.keys, text);
  }
  return true;
}

}  // namespace obl
