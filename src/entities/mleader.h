// A MULTILEADER (MLEADER in some writers) read from its groups: its leader
// lines and its text, in the coordinates it is drawn in (the world, or its
// block's).
//
// The entity nests sections marked by groups whose value is a brace:
// CONTEXT_DATA{ (300) ... } (301) holds the drawn state; inside it each
// LEADER{ (302) ... } (303) is a leader branch, and inside that each
// LEADER_LINE{ (304) ... } (305) one line. The same codes mean different
// things at each depth (10 is the content base in the context, the last
// leader point in a branch, a vertex in a line), so the groups are read in
// file order by the depth they are at:
//   context   41 text height, 290 has text, 304 text contents, 11 text
//             normal, 12 text location, 13 text direction, 42 text
//             rotation (radians), 45 line spacing factor, 171 attachment,
//             296 has block content
//   branch    10 last leader point, 11 dogleg vector (291 set or not), 40
//             dogleg length, 271 attachment direction (0 horizontal)
//   line      10 vertices in order (the arrowhead's tip first)
//   after it  170 leader line type (0 none, 1 straight, 2 spline), 291
//             dogleg enabled
// The entity's own values are taken as they are; those its MLEADERSTYLE
// would supply when missing keep the style's usual defaults (straight
// lines with a dogleg). Break points (90, 11, 12 in a line, 12, 13 in a
// branch) are not read: every line is drawn whole.
#ifndef OBL_ENTITIES_MLEADER_H_
#define OBL_ENTITIES_MLEADER_H_

#include <string>
#include <vector>

#include "entities/dxf_groups.h"
#include "platform/run_error.h"
#include "projection/projection.h"

namespace obl {

struct MLeaderLine {
  std::vector<Point4> vertices;
};

struct MLeaderBranch {
  Point4 last_point{0, 0, 0, 1};
  Point4 dogleg_vector{1, 0, 0, 0};  // the X axis unless set (291)
  long double dogleg_length = 0;
  bool horizontal = true;  // 271 = 0: the text beside the branch, reached by the dogleg
  std::vector<MLeaderLine> lines;
};

struct MLeaderText {
  bool present = false;  // the context's 290
  std::string content;   // MTEXT content, formatting codes and all
  Point4 at{0, 0, 0, 1};
  Point4 direction{1, 0, 0, 0};
  Point4 normal{0, 0, 1, 0};
  long double height = 0, spacing = 1, rotation = 0;  // rotation in radians
  int attachment = 1;                                 // as MTEXT's 71
};

struct MultiLeader {
  MLeaderText text;
  bool has_block = false;  // block content (296): not read further
  std::vector<MLeaderBranch> branches;
  int leader_type = 1;
  bool dogleg = true;
};

// Reads m from e. A section closed that was not open, a section opened
// inside one it cannot be in, or one left open at the entity's end is
// error 107 at the entity's line; a malformed number 106 at its own.
RunError ReadMultiLeader(const std::string& file, const Entity& e, MultiLeader* m);

// The points line is drawn through: its vertices, then for a horizontal
// branch the last leader point when the dogleg is drawn (straight lines
// with the dogleg enabled) and the connection point, last point + the
// dogleg vector scaled to the dogleg length; for a vertical one the last
// leader point. Empty for invisible lines (type 0).
std::vector<Point4> LeaderLinePath(const MultiLeader& m, const MLeaderBranch& branch,
                                   const MLeaderLine& line);

}  // namespace obl

#endif  // OBL_ENTITIES_MLEADER_H_
