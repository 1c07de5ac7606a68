#include "entities/mleader.h"

#include <cmath>

#include "entities/drawing_walk.h"
#include "entities/vectors.h"

namespace obl {
namespace {

enum class Depth { kBefore, kContext, kBranch, kLine, kAfter };

// The axis (1, 2, 3) a coordinate group of the point based at base gives,
// or 0 when code is not one of base, base + 10, base + 20.
int AxisOf(int code, int base) {
  for (int axis = 1; axis <= 3; ++axis) {
    if (code == base + 10 * (axis - 1)) return axis;
  }
  return 0;
}

// Reads g into the point based at base when it is one of its groups.
bool ReadPointGroup(const std::string& file, const Entity& e, const Group& g, int base, Point4* p,
                    RunError* error) {
  const int axis = AxisOf(g.code, base);
  if (axis == 0) return false;
  *error = ReadReal(file, e, g, &Component(*p, axis));
  return true;
}

RunError ReadFlag(const std::string& file, const Entity& e, const Group& g, bool* flag) {
  int value = 0;
  RunError error = ReadInteger(file, e, g, &value);
  *flag = value != 0;
  return error;
}

RunError ContextGroup(const std::string& file, const Entity& e, const Group& g, MultiLeader* m) {
  MLeaderText& t = m->text;
  RunError error;
  if (ReadPointGroup(file, e, g, 11, &t.normal, &error) ||
      ReadPointGroup(file, e, g, 12, &t.at, &error) ||
      ReadPointGroup(file, e, g, 13, &t.direction, &error)) {
    return error;
  }
  switch (g.code) {
    case 41:
      return ReadReal(file, e, g, &t.height);
    case 42:
      return ReadReal(file, e, g, &t.rotation);
    case 45:
      return ReadReal(file, e, g, &t.spacing);
    case 171:
      return ReadInteger(file, e, g, &t.attachment);
    case 290:
      return ReadFlag(file, e, g, &t.present);
    case 296:
      return ReadFlag(file, e, g, &m->has_block);
    case 304:
      t.content = std::string(e.Value(g));
      return {};
    default:
      return {};
  }
}

RunError BranchGroup(const std::string& file, const Entity& e, const Group& g, MLeaderBranch* b,
                     bool* dogleg_set) {
  RunError error;
  if (ReadPointGroup(file, e, g, 10, &b->last_point, &error) ||
      ReadPointGroup(file, e, g, 11, &b->dogleg_vector, &error)) {
    return error;
  }
  switch (g.code) {
    case 40:
      return ReadReal(file, e, g, &b->dogleg_length);
    case 291:
      return ReadFlag(file, e, g, dogleg_set);
    case 271: {
      int direction = 0;
      error = ReadInteger(file, e, g, &direction);
      b->horizontal = direction == 0;
      return error;
    }
    default:
      return {};
  }
}

RunError LineGroup(const std::string& file, const Entity& e, const Group& g, MLeaderLine* line) {
  if (g.code == 10) line->vertices.push_back({0, 0, 0, 1});
  RunError error;
  if (!line->vertices.empty()) ReadPointGroup(file, e, g, 10, &line->vertices.back(), &error);
  return error;
}

}  // namespace

RunError ReadMultiLeader(const std::string& file, const Entity& e, MultiLeader* m) {
  *m = MultiLeader();
  Depth depth = Depth::kBefore;
  bool dogleg_set = false;  // the branch's 291: its dogleg vector is its own
  const auto broken = [&](const char* what) {
    return StructureError(file, e.line, "a " + e.type + " " + what);
  };
  for (const Group& g : e.groups) {
    const std::string_view value = TrimmedValue(e.Value(g));
    RunError error;
    // A section's marks are told by their values too: 304 is the text's
    // contents in the context and opens a line only as "LEADER_LINE{".
    if (g.code == 300 && value == "CONTEXT_DATA{") {
      if (depth != Depth::kBefore) return broken("with a second CONTEXT_DATA section");
      depth = Depth::kContext;
    } else if (g.code == 302 && value == "LEADER{" && depth == Depth::kContext) {
      m->branches.emplace_back();
      dogleg_set = false;
      depth = Depth::kBranch;
    } else if (g.code == 304 && value == "LEADER_LINE{" && depth == Depth::kBranch) {
      m->branches.back().lines.emplace_back();
      depth = Depth::kLine;
    } else if (g.code == 304 && value == "LEADER_LINE{" &&
               (depth == Depth::kContext || depth == Depth::kLine)) {
      return broken("with a leader line outside a leader");
    } else if (g.code == 305 && value == "}") {
      if (depth != Depth::kLine) return broken("that closes a leader line it did not open");
      depth = Depth::kBranch;
    } else if (g.code == 303 && value == "}") {
      if (depth != Depth::kBranch) return broken("that closes a leader it did not open");
      if (!dogleg_set) m->branches.back().dogleg_vector = {1, 0, 0, 0};
      depth = Depth::kContext;
    } else if (g.code == 301 && value == "}") {
      if (depth != Depth::kContext) return broken("that closes a context it did not open");
      depth = Depth::kAfter;
    } else if (depth == Depth::kContext) {
      error = ContextGroup(file, e, g, m);
    } else if (depth == Depth::kBranch) {
      error = BranchGroup(file, e, g, &m->branches.back(), &dogleg_set);
    } else if (depth == Depth::kLine) {
      error = LineGroup(file, e, g, &m->branches.back().lines.back());
    } else if (depth == Depth::kAfter && g.code == 170) {
      error = ReadInteger(file, e, g, &m->leader_type);
    } else if (depth == Depth::kAfter && g.code == 291) {
      error = ReadFlag(file, e, g, &m->dogleg);
    }
    if (!error.ok()) return error;
  }
  if (depth != Depth::kAfter && depth != Depth::kBefore) {
    return broken("whose CONTEXT_DATA section is not closed");
  }
  return {};
}

std::vector<Point4> LeaderLinePath(const MultiLeader& m, const MLeaderBranch& branch,
                                   const MLeaderLine& line) {
  std::vector<Point4> path;
  if (m.leader_type == 0) return path;
  path = line.vertices;
  const Point4& end = branch.last_point;
  if (!branch.horizontal) {
    path.push_back(end);
    return path;
  }
  // A spline runs on to the connection point without a dogleg.
  if (m.dogleg && m.leader_type != 2) path.push_back(end);
  const Point4& v = branch.dogleg_vector;
  const long double length = Length(v);
  const long double k = length > 0 ? branch.dogleg_length / length : 0;
  const Point4 step =
      length > 0 ? Point4{v.x * k, v.y * k, v.z * k, 0} : Point4{branch.dogleg_length, 0, 0, 0};
  path.push_back({end.x + step.x, end.y + step.y, end.z + step.z, 1});
  return path;
}

}  // namespace obl
