#include "entities/dxf_groups.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "conversion/byte_scan.h"
#include "conversion/group_lines.h"
#include "conversion/pass_errors.h"
#include "conversion/sections.h"
#include "numbers/number_text.h"

namespace obl {
namespace {

RunError LineTooLong(const LineReader& in) {
  return ErrorAt(kErrorBadStructure, Operation::kPoint, in.file->name, in.line_number,
                 "a line of more than " + std::to_string(kMaxGroupLineBytes >> 20) +
                     " MiB: no group code or value is that long");
}

// A whole line, however many pieces it comes in, appended to text; false
// with *too_long set when it passes kMaxGroupLineBytes (a flag, not the
// error: building an error per group took 1 % of reading).
bool AppendWholeLine(LineReader& in, std::string* text, bool* too_long) {
  LineView piece;
  if (!NextLine(in, &piece)) return false;
  size_t size = piece.size;
  text->append(piece.data, piece.size);
  while (piece.continues) {
    if (!NextLine(in, &piece)) return in.error.ok();
    size += piece.size;
    if (size > kMaxGroupLineBytes) {
      *too_long = true;
      return false;
    }
    text->append(piece.data, piece.size);
  }
  return true;
}

// Reads a code line and its value line, the value appended to *value.
bool ReadRawGroup(GroupReader& r, int* code, uint64_t* line, std::string* value);

std::string_view NumberToken(std::string_view value) {
  size_t first = 0;
  while (first < value.size() && IsBlankOrTab(value[first])) ++first;
  size_t last = first;
  while (last < value.size() && !IsBlankOrTab(value[last])) ++last;
  return value.substr(first, last - first);
}

}  // namespace

void InitGroupReader(GroupReader* reader, LineReader* in) {
  reader->in = in;
  reader->held.reset();
  reader->first_line = true;
  reader->at_eof = false;
  reader->error = {};
}

namespace {

bool ReadRawGroup(GroupReader& r, int* code, uint64_t* line, std::string* value) {
  if (!r.error.ok()) return false;
  for (;;) {
    // The usual code line comes whole and is read where it lies.
    LineView piece;
    if (!NextLine(*r.in, &piece)) {
      r.error = r.in->error;
      return false;
    }
    if (r.first_line) {
      r.first_line = false;
      if (RunError refusal = RefuseOtherFileKinds(*r.in, piece); !refusal.ok()) {
        r.error = std::move(refusal);
        return false;
      }
    }
    std::string_view code_text = piece.text();
    if (piece.continues) {
      r.code_text.assign(piece.data, piece.size);
      while (piece.continues && NextLine(*r.in, &piece)) {
        if (r.code_text.size() + piece.size > kMaxGroupLineBytes) {
          r.error = LineTooLong(*r.in);
          return false;
        }
        r.code_text.append(piece.data, piece.size);
      }
      if (!r.in->error.ok()) {
        r.error = r.in->error;
        return false;
      }
      code_text = r.code_text;
    }
    const uint64_t code_line = r.in->line_number;
    const std::string& file = r.in->file->name;
    // The byte order mark some programs put before a UTF-8 drawing.
    if (code_line == 1 && code_text.substr(0, 3) == "\xEF\xBB\xBF") code_text.remove_prefix(3);
    // Most writers right-align codes in three columns ("  0", " 10"); those
    // are taken here, all others by the pass's own parser (7 % of this
    // mode's time went to it).
    const char* c = code_text.data();
    if (code_text.size() == 3 && c[0] == ' ' && IsDigit(c[2]) && (c[1] == ' ' || IsDigit(c[1]))) {
      *code = c[1] == ' ' ? c[2] - '0' : (c[1] - '0') * 10 + (c[2] - '0');
    } else {
      const std::optional<int> parsed = ParseGroupCode(code_text);
      if (!parsed) {
        r.error = NotAGroupCodeError(file, code_line, code_text);
        return false;
      }
      *code = *parsed;
    }
    *line = code_line;
    const size_t start = value->size();
    bool too_long = false;
    if (!AppendWholeLine(*r.in, value, &too_long)) {
      r.error = too_long ? LineTooLong(*r.in)
                : r.in->error.ok()
                    ? ErrorAt(kErrorBadStructure, Operation::kPoint, file, code_line,
                              "the drawing ends after a group code, without its value")
                    : r.in->error;
      return false;
    }
    // A comment (999) belongs to no entity.
    if (*code != 999) return true;
    value->resize(start);
  }
}

}  // namespace

bool ReadGroup(GroupReader& r, LooseGroup* group) {
  if (r.held) {
    *group = std::move(*r.held);
    r.held.reset();
    return true;
  }
  group->value.clear();
  return ReadRawGroup(r, &group->code, &group->line, &group->value);
}

const LooseGroup* PeekGroup(GroupReader& r) {
  if (!r.held) {
    LooseGroup group;
    if (!ReadGroup(r, &group)) return nullptr;
    r.held = std::move(group);
  }
  return &*r.held;
}

bool ReadEntity(GroupReader& r, Entity* entity) {
  LooseGroup head;
  if (!ReadGroup(r, &head)) return false;
  if (head.code != 0) {
    r.error = ErrorAt(kErrorBadStructure, Operation::kPoint, r.in->file->name, head.line,
                      "group 0 expected, found group " + std::to_string(head.code));
    return false;
  }
  entity->type = std::string(TrimmedValue(head.value));
  entity->line = head.line;
  entity->groups.clear();
  entity->values.clear();
  if (entity->type == "EOF") {
    r.at_eof = true;
    return true;
  }
  // Each value is read into its place; the group 0 that ends the entity is
  // moved out again and held for the next call.
  for (;;) {
    Group group;
    const size_t start = entity->values.size();
    if (!ReadRawGroup(r, &group.code, &group.line, &entity->values)) {
      entity->values.resize(start);
      return r.error.ok();
    }
    if (group.code == 0) {
      r.held.emplace();
      r.held->code = 0;
      r.held->line = group.line;
      r.held->value.assign(entity->values, start, std::string::npos);
      entity->values.resize(start);
      return true;
    }
    if (entity->values.size() > UINT32_MAX) {
      r.error = ErrorAt(kErrorBadStructure, Operation::kPoint, r.in->file->name, entity->line,
                        "an entity of more than 4 GiB");
      return false;
    }
    group.offset = static_cast<uint32_t>(start);
    group.size = static_cast<uint32_t>(entity->values.size() - start);
    entity->groups.push_back(group);
  }
}

namespace {

// Unsigned numbers as 7 bits a byte, the low bits first, so that the usual
// line step takes one byte. Written through a pointer into room made
// beforehand: appending byte by byte took a tenth of reading a polyline.
char* PutNumber(char* p, uint64_t n) {
  while (n >= 0x80) {
    *p++ = static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  *p++ = static_cast<char>(n);
  return p;
}
constexpr size_t kMaxNumberBytes = 10;

uint64_t TakeNumber(const unsigned char** p) {
  uint64_t n = **p & 0x7F;
  if ((*(*p)++ & 0x80) == 0) return n;
  for (int shift = 7;; shift += 7) {
    const unsigned char byte = *(*p)++;
    n |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

// Signed numbers (a code, a step between lines) folded so that small ones
// of either sign stay small.
uint64_t Folded(int64_t n) {
  return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63);
}
int64_t Unfolded(uint64_t n) { return static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1); }

// A group's code byte: the code itself when it is below this and its line
// the second after the group before's (as every group is but one after a
// comment); else this, then the code and the line step as numbers.
constexpr unsigned char kOtherCode = 0xFF;
// A group's size byte: the size when below this; else this, then the size
// as a number.
constexpr unsigned char kLongValue = 0xFF;
// The most bytes a group's code and size take.
constexpr size_t kMaxGroupHead = 2 + 3 * kMaxNumberBytes;

}  // namespace

void ClearPacked(PackedEntities* packed) {
  packed->bytes.clear();
  packed->count = 0;
  packed->first_type.clear();
  packed->last_line = 0;
}

// An entity: its line as a step from the last one's, its group count, its
// type (0 for the first one's, else its size + 1 and its text), each
// group's code and size, then the values one after the other.
void PackEntity(const Entity& entity, PackedEntities* packed) {
  std::string& bytes = packed->bytes;
  if (packed->count == 0) packed->first_type = entity.type;
  const bool first_type = entity.type == packed->first_type;
  const size_t old_size = bytes.size();
  bytes.resize(old_size + 3 * kMaxNumberBytes + (first_type ? 0 : entity.type.size()) +
               entity.groups.size() * kMaxGroupHead + entity.values.size());
  char* p = bytes.data() + old_size;
  p = PutNumber(p, Folded(static_cast<int64_t>(entity.line - packed->last_line)));
  packed->last_line = entity.line;
  p = PutNumber(p, entity.groups.size());
  if (first_type) {
    *p++ = 0;
  } else {
    p = PutNumber(p, entity.type.size() + 1);
    p = static_cast<char*>(std::memcpy(p, entity.type.data(), entity.type.size())) +
        entity.type.size();
  }
  // The values go after the heads, in one piece when they lie in order in
  // entity.values, as read.
  uint64_t line = entity.line;
  size_t in_order = 0;
  bool ordered = true;
  for (const Group& group : entity.groups) {
    if (group.code >= 0 && group.code < kOtherCode && group.line == line + 2) {
      *p++ = static_cast<char>(group.code);
    } else {
      *p++ = static_cast<char>(kOtherCode);
      p = PutNumber(p, Folded(group.code));
      p = PutNumber(p, Folded(static_cast<int64_t>(group.line - line)));
    }
    line = group.line;
    if (group.size < kLongValue) {
      *p++ = static_cast<char>(group.size);
    } else {
      *p++ = static_cast<char>(kLongValue);
      p = PutNumber(p, group.size);
    }
    ordered = ordered && group.offset == in_order;
    in_order += group.size;
  }
  if (ordered) {
    std::memcpy(p, entity.values.data(), in_order);
    p += in_order;
  } else {
    for (const Group& group : entity.groups) {
      std::memcpy(p, entity.values.data() + group.offset, group.size);
      p += group.size;
    }
  }
  bytes.resize(static_cast<size_t>(p - bytes.data()));
  ++packed->count;
}

bool UnpackEntity(const PackedEntities& packed, PackedCursor* cursor, Entity* entity) {
  const std::string& bytes = packed.bytes;
  if (cursor->at >= bytes.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + cursor->at;
  entity->line = cursor->line + static_cast<uint64_t>(Unfolded(TakeNumber(&p)));
  const uint64_t groups = TakeNumber(&p);
  if (const size_t type_size = TakeNumber(&p); type_size == 0) {
    entity->type = packed.first_type;
  } else {
    entity->type.assign(reinterpret_cast<const char*>(p), type_size - 1);
    p += type_size - 1;
  }
  entity->groups.resize(groups);
  uint64_t line = entity->line;
  uint32_t offset = 0;
  for (Group& group : entity->groups) {
    if (const unsigned char code = *p++; code != kOtherCode) {
      group.code = code;
      line += 2;
    } else {
      group.code = static_cast<int>(Unfolded(TakeNumber(&p)));
      line += static_cast<uint64_t>(Unfolded(TakeNumber(&p)));
    }
    group.line = line;
    uint32_t size = *p++;
    if (size == kLongValue) size = static_cast<uint32_t>(TakeNumber(&p));
    group.offset = offset;
    group.size = size;
    offset += size;
  }
  entity->values.assign(reinterpret_cast<const char*>(p), offset);
  p += offset;
  cursor->at = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(bytes.data()));
  cursor->line = entity->line;
  return true;
}

void AddGroup(Entity* entity, int code, std::string_view value, uint64_t line) {
  Group group;
  group.code = code;
  group.offset = static_cast<uint32_t>(entity->values.size());
  group.size = static_cast<uint32_t>(value.size());
  group.line = line;
  entity->values.append(value);
  entity->groups.push_back(group);
}

std::string_view TrimmedValue(std::string_view value) {
  size_t first = 0, last = value.size();
  while (first < last && IsBlankOrTab(value[first])) ++first;
  while (last > first && IsBlankOrTab(value[last - 1])) --last;
  return value.substr(first, last - first);
}

const Group* FindGroup(const Entity& entity, int code) {
  for (const Group& group : entity.groups) {
    if (group.code == code) return &group;
  }
  return nullptr;
}

std::string TextOf(const Entity& entity, int code, std::string_view fallback) {
  const Group* group = FindGroup(entity, code);
  return std::string(group != nullptr ? TrimmedValue(entity.Value(*group)) : fallback);
}

RunError ReadReal(const std::string& file, const Entity& entity, const Group& group,
                  long double* value) {
  const std::string_view token = NumberToken(entity.Value(group));
  const TokenStatus status = ParseNumberToken(token, value);
  if (status == TokenStatus::kOk) return {};
  return BadNumberError(file, group.line + 1, status, token);
}

RunError ReadInteger(const std::string& file, const Entity& entity, const Group& group,
                     int* value) {
  long double real = 0;
  RunError error = ReadReal(file, entity, group, &real);
  if (!error.ok()) return error;
  // The range first: a cast of a value outside it is undefined.
  if (!(real >= std::numeric_limits<int>::min() && real <= std::numeric_limits<int>::max()) ||
      real != std::trunc(real)) {
    return ErrorAt(kErrorBadNumber, Operation::kNumber, file, group.line + 1,
                   "not a whole number " + QuoteInput(NumberToken(entity.Value(group))));
  }
  *value = static_cast<int>(real);
  return {};
}

RunError RealOf(const std::string& file, const Entity& entity, int code, long double fallback,
                long double* value) {
  const Group* group = FindGroup(entity, code);
  if (group == nullptr) {
    *value = fallback;
    return {};
  }
  return ReadReal(file, entity, *group, value);
}

RunError IntegerOf(const std::string& file, const Entity& entity, int code, int fallback,
                   int* value) {
  const Group* group = FindGroup(entity, code);
  if (group == nullptr) {
    *value = fallback;
    return {};
  }
  return ReadInteger(file, entity, *group, value);
}

RunError PointOf(const std::string& file, const Entity& entity, int base, long double missing_z,
                 Point4* point) {
  point->w = 1;
  RunError error = RealOf(file, entity, base, 0, &point->x);
  if (error.ok()) error = RealOf(file, entity, base + 10, 0, &point->y);
  if (error.ok()) error = RealOf(file, entity, base + 20, missing_z, &point->z);
  return error;
}

RunError EndsInside(const GroupReader& reader, std::string_view what) {
  if (!reader.error.ok()) return reader.error;
  return ErrorAt(kErrorBadStructure, Operation::kPoint, reader.in->file->name,
                 reader.in->line_number, "the drawing ends inside " + std::string(what));
}

}  // namespace obl
