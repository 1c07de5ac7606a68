#include "conversion/buffered_groups.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "conversion/byte_scan.h"
#include "conversion/group_lines.h"
#include "conversion/pass_errors.h"
#include "conversion/point_lanes.h"
#include "numbers/digits.h"
#include "numbers/number_text.h"
#include "platform/line_scan.h"
#include "projection/double_projection.h"
#include "projection/point_kernel.h"

namespace obl {
namespace {

constexpr size_t kBufferTail = 256;  // the end of the buffer is left to NextLine

// ReadUsualCoordinate for a token of another form than ReadShortDecimalLine
// takes, such as an exponent form; out of line, off the usual path.
__attribute__((noinline)) const char* ReadOtherCoordinate(const char* s, const char* end,
                                                          long double* value) {
  const char* const token_end = FindTokenEnd(s, end);
  if (token_end == s || token_end + 1 >= end) return nullptr;
  const char* const next = SkipLineEnd(token_end);
  if (next == nullptr) return nullptr;
  if (ParseNumberToken({s, static_cast<size_t>(token_end - s)}, value) != TokenStatus::kOk) {
    return nullptr;
  }
  return next;
}

// Reads a value line at s that holds a bare number and its line end, all
// before end. Sets *decimal to its decimal (see ReadShortDecimalLine), whose
// value is left to CoordinateValue, or to kNoShortDecimal for a token of another
// form, whose value is read into *value. Returns the byte after the line, or
// null for anything else (blanks, an error, the buffer's end): the
// line-by-line reading then reports what is wrong.
inline const char* ReadUsualCoordinate(const char* s, const char* end, uint64_t* decimal,
                                       long double* value) {
  const char* const next = ReadShortDecimalLine(s, end, decimal);
  if (next != nullptr) return next;
  *decimal = kNoShortDecimal;
  return ReadOtherCoordinate(s, end, value);
}

// The value of a coordinate that ReadUsualCoordinate read: made from its
// decimal, or the value it read for a token of another form.
inline long double CoordinateValue(uint64_t decimal, long double read) {
  return decimal != kNoShortDecimal ? ShortDecimalValue(decimal) : read;
}

// The group code of a code line in its usual form at s: up to two blanks,
// one to four digits, then CR LF or LF; -1 for any other form. Sets *next
// to the byte after the line and *crlf to whether it ends in CR LF.
// REQUIRES: 8 readable bytes at s.
inline int ReadUsualCode(const char* s, const char** next, bool* crlf) {
  const char* p = s;
  p += *p == ' ';
  p += *p == ' ';
  if (!IsDigit(*p)) return -1;
  int code = *p++ - '0';
  for (int i = 0; i < 3 && IsDigit(*p); ++i) code = code * 10 + (*p++ - '0');
  if (p[0] == '\r' && p[1] == '\n') {
    *crlf = true;
    *next = p + 2;
    return code;
  }
  if (p[0] == '\n') {
    *crlf = false;
    *next = p + 1;
    return code;
  }
  return -1;
}

// Reads the five lines after a point's X code line [s, value), whose text is
// text_size bytes, when they are in their usual form and the Y and Z code
// lines are written as the X one is, with the same blanks and line end (" 2k"
// and " 3k" after " 1k"): each is then checked with one word compare. Sets
// the point's code words, decimals and values as ReadUsualCoordinate does.
// Returns the byte after the five lines, or null for anything else, which
// the line-by-line reading takes. Reading the two code lines with
// ReadUsualCode instead costs 7 % more CPU time (bench/compare-builds).
inline const char* ReadUniformPoint(const char* s, const char* value, size_t text_size,
                                    const char* end, ProjectedPoint* point) {
  const size_t line_size = static_cast<size_t>(value - s);
  if (line_size > 7) return nullptr;
  uint64_t word;
  std::memcpy(&word, s, 8);
  const uint64_t line_mask = (1ULL << (8 * line_size)) - 1;
  const uint64_t x_line = word & line_mask;
  const uint64_t tens = 1ULL << (8 * (text_size - 2));  // '1' in X, '2' in Y, '3' in Z
  const uint64_t x_word = CodeLineWord(s, text_size);
  point->code_words[0] = x_word;
  point->code_words[1] = x_word + tens;
  point->code_words[2] = x_word + 2 * tens;
  point->code_lines = ProjectedPoint::CodeLines::kWords;
  point->code_sizes[0] = point->code_sizes[1] = point->code_sizes[2] = text_size + 2;
  // The code line after coordinate i (0 or 1) at p, which must be group
  // 2k or 3k.
  const auto code_line_after = [&](const char* p, int i) {
    if (static_cast<size_t>(end - p) < line_size) return false;
    std::memcpy(&word, p, 8);
    return (word & line_mask) == x_line + static_cast<uint64_t>(i + 1) * tens;
  };
  const char* p = ReadUsualCoordinate(value, end, &point->keys[0], &point->read.x);
  if (p == nullptr || !code_line_after(p, 0)) return nullptr;
  p = ReadUsualCoordinate(p + line_size, end, &point->keys[1], &point->read.y);
  if (p == nullptr || !code_line_after(p, 1)) return nullptr;
  return ReadUsualCoordinate(p + line_size, end, &point->keys[2], &point->read.z);
}

// TransformPointChecked of a point TransformPointFast declined, its values
// made again from what was read: out of line, so that the usual path keeps
// none of them for it (the x87 registers are few, and an 80-bit store and
// load are slow).
__attribute__((noinline)) ProjectionStatus ProjectChecked(const ProjectionSetup& setup,
                                                          ProjectedPoint* point) {
  const Point4& p = point->read;
  const Point4 values{CoordinateValue(point->keys[0], p.x), CoordinateValue(point->keys[1], p.y),
                      CoordinateValue(point->keys[2], p.z), 1};
  return TransformPointChecked(setup, values, point->written);
}

// Points read and not yet written, so that those of short decimals that
// the PointCache does not have are projected in doubles four at a time (see
// ProjectInDoubles). The lines between them stay in the buffer until the
// batch is written.
struct PointBatch {
  static constexpr int kMaxPoints = 16;
  ProjectedPoint points[kMaxPoints];
  const char* starts[kMaxPoints];  // the first byte of each point's lines
  const char* nexts[kMaxPoints];   // the byte after them
  uint64_t lines[kMaxPoints];      // the line number of each X code line
  int count = 0;
  // The points of kDecimals, and their decimals by axis and lane.
  int decimals[kLanes];
  uint64_t lane_keys[3][kLanes];
  int decimal_count = 0;
  LaneBoundsCheck check;  // against the bounds of the points read, when kept
  bool Full() const { return decimal_count == kLanes || count == kMaxPoints; }
  void AddDecimals(const ProjectedPoint& point) {
    for (int axis = 0; axis < 3; ++axis) lane_keys[axis][decimal_count] = point.keys[axis];
    decimals[decimal_count++] = count;
  }
};

// The check from bounds of any values, widened inward: a value v below low
// has a double p within 3u|p| of it (u = 2^-53), so p < low + 3u|p|; for
// |p| up to 2|low| that is below low + 6u|low|, and a p of more has the
// sign of v and lies below low anyway. So the check's low is low + 8u|low|
// plus the least double, made in 80 bits (exact but for 2^-64 of it) and
// rounded to double, which moves it by at most u of it, or by half the
// least double where doubles are subnormal: it stays above low + 6u|low|.
// High goes down alike. Every value beyond the bounds is flagged, and a
// few within them. The empty bounds (infinite) flag every value; a bound
// at the far infinity, which nothing lies beyond, comes out NaN and flags
// none.
void SetBoundsCheck(const PointBounds& bounds, LaneBoundsCheck* check) {
  constexpr long double kWidening = 8 * static_cast<long double>(kDoubleUnit);
  constexpr long double kLeast = std::numeric_limits<double>::denorm_min();
  for (int axis = 0; axis < 3; ++axis) {
    const long double l = bounds.low[axis];
    const long double h = bounds.high[axis];
    const double low = static_cast<double>(l + (kWidening * std::fabs(l) + kLeast));
    const double high = static_cast<double>(h - (kWidening * std::fabs(h) + kLeast));
    check->low[axis] = Lanes{low, low, low, low};
    check->high[axis] = Lanes{high, high, high, high};
  }
}

// The values of the lanes the check flagged, into the bounds: out of line,
// as the bounds of a drawing are soon reached. A bound a lane sets is a
// short decimal's value, and the check's bound becomes that decimal's
// double (ShortDecimalDouble, as the lanes make it), which flags exactly
// the lanes beyond it: two short decimals of different values (mantissas
// below 10^14) differ by more than 10^-14 of the finer one's magnitude,
// 90u, while each double lies within 3u of its value (ShortDecimalValue
// rounds correctly, so equal decimals have equal values and the order of
// the values is that of the decimals). So the doubles are in the values'
// order, and a corner read again at a bound is not flagged again.
__attribute__((noinline)) void AddFlaggedToBounds(PointBatch& batch, PointBounds* bounds) {
  for (int lane = 0; lane < batch.decimal_count; ++lane) {
    if (!((batch.check.flagged >> lane) & 1)) continue;
    for (int axis = 0; axis < 3; ++axis) {
      const uint64_t key = batch.lane_keys[axis][lane];
      const long double value = ShortDecimalValue(key);
      if (value < bounds->low[axis]) {
        bounds->low[axis] = value;
        const double p = ShortDecimalDouble(key);
        batch.check.low[axis] = Lanes{p, p, p, p};
      }
      if (value > bounds->high[axis]) {
        bounds->high[axis] = value;
        const double p = ShortDecimalDouble(key);
        batch.check.high[axis] = Lanes{p, p, p, p};
      }
    }
  }
}

// X and Y of the batch's points of kDecimals in doubles; those whose
// millionths are sure become kMillionths, with their lines. Their values
// go into *bounds when it is not null.
void ProjectDecimalsInDoubles(const DoubleKernel& kernel, LaneForm form, PointBatch& batch,
                              PointBounds* bounds) {
  if (batch.decimal_count == 0) return;
  // Unused lanes repeat a point.
  for (int lane = batch.decimal_count; lane < kLanes; ++lane) {
    for (int axis = 0; axis < 3; ++axis) batch.lane_keys[axis][lane] = batch.lane_keys[axis][0];
  }
  LineLanes lines;
  ProjectDecimalsToLines(kernel, batch.lane_keys, &lines, form,
                         bounds != nullptr ? &batch.check : nullptr);
  if (bounds != nullptr && batch.check.flagged != 0) AddFlaggedToBounds(batch, bounds);
  for (int lane = 0; lane < batch.decimal_count; ++lane) {
    if (lines.sure[lane] == 0) continue;
    ProjectedPoint& point = batch.points[batch.decimals[lane]];
    point.numbers = ProjectedPoint::Numbers::kMillionths;
    for (int axis = 0; axis < 2; ++axis) {
      point.xy_lines[axis] = {lines.heads[axis][lane], lines.tails[axis][lane]};
    }
  }
}

// Projects a point the doubles left to the 80-bit path; one that did not
// go through them (kWritten) goes into *bounds when it is not null.
ProjectionStatus ProjectIn80Bits(const ProjectionSetup& setup, const PointKernel& kernel,
                                 ProjectedPoint* point, PointBounds* bounds) {
  const Point4& p = point->read;
  // The values go straight into the projection, not through memory; a
  // point of short decimals needs no depth value (WritePoint writes it from
  // the decimal).
  if (point->numbers == ProjectedPoint::Numbers::kDecimals) {
    return TransformPointFast(kernel, ShortDecimalValue(point->keys[0]),
                              ShortDecimalValue(point->keys[1]), ShortDecimalValue(point->keys[2]),
                              point->written, false)
               ? ProjectionStatus::kOk
               : ProjectChecked(setup, point);
  }
  const long double x = CoordinateValue(point->keys[0], p.x);
  const long double y = CoordinateValue(point->keys[1], p.y);
  const long double z = CoordinateValue(point->keys[2], p.z);
  if (bounds != nullptr) bounds->Add(x, y, z);
  return TransformPointFast(kernel, x, y, z, point->written, true) ? ProjectionStatus::kOk
                                                                   : ProjectChecked(setup, point);
}

// A point read, for notes that look at points: out of line, as few do.
__attribute__((noinline)) void NotePoint(EntityNotes& notes, int digit,
                                         const ProjectedPoint& point) {
  notes.Point(digit, CoordinateValue(point.keys[0], point.read.x),
              CoordinateValue(point.keys[1], point.read.y),
              CoordinateValue(point.keys[2], point.read.z));
}

}  // namespace

__attribute__((noinline)) RunError ConvertBufferedGroups(LineReader& in, OutputBuffer& out,
                                                         const ProjectionSetup& setup,
                                                         const PointKernel& kernel,
                                                         PendingPoint& pending, EntityNotes& notes,
                                                         ConversionStats* stats, uint64_t* eof_line,
                                                         bool* section_ended) {
  *section_ended = false;
  const std::span<const char> held = HeldBytes(in);
  if (held.size() < kBufferTail) return {};
  const char* s = held.data();
  const char* const end = held.data() + held.size();
  const char* const last_start = end - kBufferTail;
  const char* copied = s;  // [copied, s) is still to be copied as it is
  uint64_t line = in.line_number;
  const DoubleKernel double_kernel = MakeDoubleKernel(kernel);
  const LaneForm lane_form = BestLaneForm();
  PointBatch batch;
  PointBounds* const bounds = setup.parallel ? nullptr : &stats->trouble.bounds;
  if (bounds != nullptr) SetBoundsCheck(*bounds, &batch.check);
  RunError failure;  // a point that could not be projected
  // EntityNotes::Plain(), kept after each call to the notes.
  bool plain = notes.Plain();
  // Writes the waiting point, then the batch's points, each after the
  // bytes before it; up to the first that cannot be projected, which sets
  // failure and leaves the reader after it. False when the writer failed or
  // a point did.
  auto write_batch = [&] {
    if (!pending.Flush(out)) return false;
    if (batch.count == 0) return true;
    ProjectDecimalsInDoubles(double_kernel, lane_form, batch, bounds);
    int good = 0;
    ProjectionStatus status = ProjectionStatus::kOk;
    for (; good < batch.count; ++good) {
      ProjectedPoint& point = batch.points[good];
      if (point.numbers == ProjectedPoint::Numbers::kMillionths ||
          point.numbers == ProjectedPoint::Numbers::kCached) {
        continue;
      }
      status = ProjectIn80Bits(setup, kernel, &point, bounds);
      if (status != ProjectionStatus::kOk) break;
    }
    for (int i = 0; i <= good && i < batch.count; ++i) {
      const char* const from = copied;
      copied = batch.starts[i];
      if (copied != from && !Append(out, from, static_cast<size_t>(copied - from))) return false;
      if (i == good) break;
      if (!WritePoint(out, batch.points[i], pending.cache, pending.depth)) return false;
      ++stats->points;
      copied = batch.nexts[i];
    }
    const bool all_written = good == batch.count;
    if (!all_written) {
      SkipHeldLines(in, batch.nexts[good], batch.lines[good] + 6 - in.line_number);
      failure = ProjectionError(in.file->name, batch.lines[good] + 1, status);
    }
    batch.count = batch.decimal_count = 0;
    return all_written;
  };
  // Writes what is held back: the waiting point, the batch, then the bytes
  // before s. False when the writer failed or a point did.
  auto settle = [&] {
    if (!write_batch()) return false;
    const char* const from = copied;
    copied = s;
    return s == from || Append(out, from, static_cast<size_t>(s - from));
  };
  while (s < last_start) {
    const char* value;
    bool crlf;
    const int code = ReadUsualCode(s, &value, &crlf);
    if (code < 0) break;
    const size_t code_size = static_cast<size_t>(value - s) - (crlf ? 2 : 1);
    if (code >= 10 && code <= 16) {
      ProjectedPoint* const point = &batch.points[batch.count];
      const char* const next = ReadUniformPoint(s, value, code_size, end, point);
      if (next == nullptr) break;
      if (!plain && notes.WantsPoints()) {
        NotePoint(notes, code - 10, *point);
        plain = notes.Plain();
      }
      const bool decimals = point->keys[0] != kNoShortDecimal &&
                            point->keys[1] != kNoShortDecimal && point->keys[2] != kNoShortDecimal;
      const bool cached = decimals && pending.cache.Find(point->keys, point->text);
      point->numbers = cached     ? ProjectedPoint::Numbers::kCached
                       : decimals ? ProjectedPoint::Numbers::kDecimals
                                  : ProjectedPoint::Numbers::kWritten;
      batch.starts[batch.count] = s;
      batch.nexts[batch.count] = next;
      batch.lines[batch.count] = line;
      if (point->numbers == ProjectedPoint::Numbers::kDecimals) batch.AddDecimals(*point);
      ++batch.count;
      line += 6;
      s = next;
      // A point that failed has left the reader after it.
      if (batch.Full() && !write_batch()) return failure.ok() ? out.error : failure;
      continue;
    }
    const char* const value_end = FindValueLineEnd(value, end - 1);
    if (value_end == end - 1 || *value_end == 26) break;
    const bool value_crlf = value_end[0] == '\r' && value_end[1] == '\n';
    const char* const next = value_end + 1 + value_crlf;
    if (!crlf || !value_crlf) {
      if (!settle()) return failure.ok() ? out.error : failure;
      if (!AppendShortLine(out, s, code_size) ||
          !AppendShortLine(out, value, static_cast<size_t>(value_end - value))) {
        return out.error;
      }
      copied = next;
    }
    s = next;
    line += 2;
    if (code == 0) {
      const std::string_view name{value, static_cast<size_t>(value_end - value)};
      if (IsWord(name, "ENDSEC")) {
        *section_ended = true;
        break;
      }
      // Groups before a Ctrl-Z that ends the input are taken here too.
      // Names are seldom padded: two compares for most.
      if (name.size() == 3 ? name == "EOF"
                           : !name.empty() && name.size() <= kMaxEndWordChars &&
                                 (name.front() == ' ' || name.front() == '\t' ||
                                  name.back() == ' ' || name.back() == '\t') &&
                                 IsWord(name, "EOF")) {
        *eof_line = line;
      }
      if (!plain || EntityNotes::MayBeNotedLine(name)) {
        notes.EntityLine(name);
        plain = notes.Plain();
      }
    } else if (plain ? code == 39 : notes.Wants(code)) {
      notes.ValueLine(code, {value, static_cast<size_t>(value_end - value)});
      plain = notes.Plain();
    }
  }
  const bool settled = settle();
  if (!failure.ok()) return failure;
  SkipHeldLines(in, s, line - in.line_number);
  if (!settled) return out.error;
  return {};
}

}  // namespace obl
