// A DXF drawing read as groups and entities, for the explode mode.
//
// A group is a code line (an integer with blanks and tabs around it) and
// its value line, kept as text; values are read as numbers only when asked
// for, so a malformed value in a group nobody uses stops nothing. An entity
// is a group 0 and every group up to the next group 0, in the order read:
// the DXF reference says never to rely on the order, so values are looked
// up by code, and only groups that repeat (a lightweight polyline's
// vertices) are read in order.
#ifndef OBL_ENTITIES_DXF_GROUPS_H_
#define OBL_ENTITIES_DXF_GROUPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

// A group of an entity: its value line, blanks kept, is the piece
// [offset, offset + size) of the entity's values (one string for all, so
// reading a group does not allocate).
struct Group {
  int code = 0;
  uint32_t offset = 0, size = 0;
  uint64_t line = 0;  // the input line of the code
};

struct Entity {
  std::string type;           // the value of its group 0, blanks trimmed
  uint64_t line = 0;          // the input line of its group 0
  std::vector<Group> groups;  // the groups after the group 0
  std::string values;         // their value lines, one after the other

  std::string_view Value(const Group& group) const {
    return {values.data() + group.offset, group.size};
  }
};

// Entities held packed one after another in one string, for the many that
// one entity brings (a polyline's vertices, an INSERT's attributes): an
// Entity costs about 100 bytes and its allocations before any value, a
// packed one about its text in the file without line ends and padding.
struct PackedEntities {
  std::string bytes;
  size_t count = 0;
  std::string first_type;  // the type of the first, which the others mostly share
  uint64_t last_line = 0;  // the line of the last
};

// Where the next UnpackEntity reads; {} is the first entity.
struct PackedCursor {
  size_t at = 0;
  uint64_t line = 0;  // the line of the entity read last
};

void ClearPacked(PackedEntities* packed);
void PackEntity(const Entity& entity, PackedEntities* packed);
// The entity at cursor into *entity (its storage reused), the cursor moved
// past it; false after the last.
bool UnpackEntity(const PackedEntities& packed, PackedCursor* cursor, Entity* entity);

// Appends a group of code with value to entity (for entities made, not read).
void AddGroup(Entity* entity, int code, std::string_view value, uint64_t line = 0);

// A group read on its own (the look-ahead of a GroupReader).
struct LooseGroup {
  int code = 0;
  std::string value;
  uint64_t line = 0;
};

// The longest line a group may have. The longest value a writer makes is a
// string of 2049 characters (MTEXT comes in pieces of 250, binary data in
// chunks of 254 hex digits), 14 KB with every character a \U+ escape; a
// line past this bound is no DXF line (a file of NULs, /dev/zero), and
// holding it whole would take memory without end.
inline constexpr size_t kMaxGroupLineBytes = size_t{1} << 20;

// Reads groups from a LineReader, with one group of look-ahead.
struct GroupReader {
  LineReader* in = nullptr;
  std::optional<LooseGroup> held;  // read ahead by PeekGroup
  bool first_line = true;
  bool at_eof = false;    // a group 0 EOF was read
  std::string code_text;  // the code line being read
  RunError error;         // the first failure; nothing is read after it
};

void InitGroupReader(GroupReader* reader, LineReader* in);

// The next group: false at the end of the input or on an error (then
// reader.error is set). A code line that is not an integer is error 107,
// a drawing whose first line shows a binary DXF or a UTF-16 text error 108.
// A value line that is missing (the input ends after a code) is error 107,
// and so is a code or value line longer than kMaxGroupLineBytes (at that
// line, once that much of it is read).
// Comments (group 999) are passed over.
bool ReadGroup(GroupReader& reader, LooseGroup* group);
// The next group without taking it; null at the end or on an error.
const LooseGroup* PeekGroup(GroupReader& reader);

// Reads the entity that starts at the next group (a group 0) and every
// group up to the following group 0, which stays unread. False at the end
// or on an error; an entity whose first group is not a group 0 is error 107.
bool ReadEntity(GroupReader& reader, Entity* entity);

// Why reading stopped inside what ("the BLOCKS section", "a block"): the
// reader's own error, else the drawing's end there (107 at its last line).
RunError EndsInside(const GroupReader& reader, std::string_view what);

// Text values: blanks and tabs around trimmed.
std::string_view TrimmedValue(std::string_view value);
// The first group of code, or null.
const Group* FindGroup(const Entity& entity, int code);
// The trimmed text of the first group of code, or fallback.
std::string TextOf(const Entity& entity, int code, std::string_view fallback = "");

// A value read as the engine reads a coordinate: leading blanks skipped, the
// token up to a blank or a tab, rounded to the nearest long double. Error
// 106 on the group's value line (file named by file) when it is no number.
RunError ReadReal(const std::string& file, const Entity& entity, const Group& group,
                  long double* value);
// An integer value (flags, counts, colours): the same token rule, and the
// number must be whole and within int. Error 106 otherwise.
RunError ReadInteger(const std::string& file, const Entity& entity, const Group& group, int* value);

// The first group of code as a real (fallback if absent).
RunError RealOf(const std::string& file, const Entity& entity, int code, long double fallback,
                long double* value);
RunError IntegerOf(const std::string& file, const Entity& entity, int code, int fallback,
                   int* value);
// The point of group base (10..18): X from base, Y from base + 10, Z from
// base + 20; a missing Y is 0, a missing Z is missing_z (the elevation).
RunError PointOf(const std::string& file, const Entity& entity, int base, long double missing_z,
                 Point4* point);

}  // namespace obl

#endif  // OBL_ENTITIES_DXF_GROUPS_H_
