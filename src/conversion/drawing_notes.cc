#include "conversion/drawing_notes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "numbers/number_text.h"
#include "projection/geometry.h"

namespace obl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The number a noted value is, if it is one.
std::optional<long double> NotedNumber(std::optional<std::string_view> value) {
  long double number;
  if (!value || ParseNumberToken(*value, &number) != TokenStatus::kOk) return std::nullopt;
  return number;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool HasOwnPlane(NotedKind kind) {
  return kind == NotedKind::kInOwnPlane || kind == NotedKind::kArc || kind == NotedKind::kCircle ||
         kind == NotedKind::kInsert || kind == NotedKind::kDimension;
}

}  // namespace

std::optional<std::string_view> NotedValue(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  if (line.size() > kMaxNotedValue) return std::nullopt;
  return line;
}

void NotedValueText::Feed(std::string_view piece) {
  for (char c : piece) {
    if (too_long) return;
    if (IsBlank(c)) {
      if (size == 0) continue;
      // Kept tentatively: they count only when more text follows.
      if (size + blanks < kMaxNotedValue) kept[size + blanks] = c;
      ++blanks;
      continue;
    }
    if (size + blanks + 1 > kMaxNotedValue) {
      too_long = true;
      return;
    }
    size += blanks;
    blanks = 0;
    kept[size++] = c;
  }
}

std::string BlockNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

void BlockNotes::Code(std::optional<int> code) {
  if (code == 0) {
    expect_ = Expect::kValue0;
  } else if (code == 2 && block_ == Block::kHead && !name_) {
    expect_ = Expect::kName;
  } else if (code == 2 && in_insert_) {
    expect_ = Expect::kInserted;
  } else if (block_ != Block::kOutside && code &&
             ((*code >= 30 && *code <= 39) || *code == 210 || *code == 220 || *code == 230)) {
    expect_ = Expect::kNumber;
    number_code_ = *code;
  } else {
    expect_ = Expect::kValue;
  }
}

void BlockNotes::EndBlock() {
  if (name_) {
    if (lifted_) lifted_blocks_.insert(*name_);
    if (!inserted_.empty()) {
      std::vector<std::string>& list = inserts_[*name_];
      list.insert(list.end(), inserted_.begin(), inserted_.end());
    }
  }
  block_ = Block::kOutside;
  in_insert_ = lifted_ = false;
  inserted_.clear();
}

void BlockNotes::Value(std::optional<std::string_view> value) {
  const Expect expected = expect_;
  expect_ = Expect::kCode;
  if (expected == Expect::kName) {
    if (value) name_ = BlockNameKey(*value);
    return;
  }
  if (expected == Expect::kInserted) {
    in_insert_ = false;
    if (value) inserted_.push_back(BlockNameKey(*value));
    return;
  }
  if (expected == Expect::kNumber) {
    const std::optional<long double> number = NotedNumber(value);
    if (number && *number != (number_code_ == 230 ? 1 : 0)) lifted_ = true;
    return;
  }
  if (expected != Expect::kValue0) return;
  in_insert_ = false;
  if (value == "BLOCK") {
    if (block_ != Block::kOutside) EndBlock();
    block_ = Block::kHead;
    name_.reset();
    return;
  }
  if (block_ == Block::kOutside) return;
  if (value == "ENDBLK" || value == "ENDSEC") {
    EndBlock();
    return;
  }
  in_insert_ = value == "INSERT";
  if (value != "ATTDEF" && name_) with_geometry.insert(*name_);
  block_ = Block::kBody;
}

bool BlockNotes::Flat(const std::string& key, std::unordered_map<std::string, Flatness>* known) {
  // Depth first through the blocks it inserts, on a stack of our own (a
  // drawing may nest blocks deeper than the call stack would hold).
  struct Frame {
    const std::string* key;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  // The block's flatness if known (a block still being visited inserts
  // itself: not flat); else it is pushed.
  const auto enter = [&](const std::string& name) -> std::optional<bool> {
    const auto [at, added] = known->try_emplace(name, Flatness::kVisiting);
    if (!added) return at->second == Flatness::kFlat;
    if (lifted_blocks_.contains(name)) {
      at->second = Flatness::kLifted;
      return false;
    }
    stack.push_back({&at->first});
    return std::nullopt;
  };
  if (const std::optional<bool> flat = enter(key)) return *flat;
  bool last = true;  // what the top's block inserts, looked at last, is
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!last) {
      (*known)[*top.key] = Flatness::kLifted;
      stack.pop_back();
      continue;
    }
    const auto found = inserts_.find(*top.key);
    if (found == inserts_.end() || top.next == found->second.size()) {
      (*known)[*top.key] = Flatness::kFlat;
      stack.pop_back();
      continue;
    }
    const std::string& inner = found->second[top.next++];
    if (!with_geometry.contains(inner)) continue;
    last = enter(inner).value_or(true);
  }
  return known->at(key) == Flatness::kFlat;
}

std::unordered_set<std::string> BlockNotes::WrongInPlan(bool plan_is_picture) {
  if (block_ != Block::kOutside) EndBlock();
  if (!plan_is_picture) return std::move(with_geometry);
  std::unordered_set<std::string> wrong;
  std::unordered_map<std::string, Flatness> known;
  for (const std::string& key : with_geometry) {
    if (!Flat(key, &known)) wrong.insert(key);
  }
  return wrong;
}

bool PlanIsPicture(const ProjectionSetup& setup) {
  return setup.axes.p3 == 3 && setup.rotation == 0 && setup.x_flip == 1 && setup.depth_flip == 1;
}

void JoinTrouble(TroubleCounts* into, const TroubleCounts& part) {
  into->inserts += part.inserts;
  into->dimensions += part.dimensions;
  into->extruded += part.extruded;
  into->arcs += part.arcs;
  into->thick += part.thick;
  into->acis += part.acis;
  into->flat += part.flat;
  into->bounds.Join(part.bounds);
}

NotesSetup MakeNotesSetup(const ProjectionSetup& setup) {
  return {setup.axes.p3, setup.x_flip < 0, !setup.parallel};
}

// Whether name is the literal word: a compare of a constant length, which
// the compiler does inline (string_view's == calls memcmp).
template <size_t N>
bool Is(std::string_view name, const char (&word)[N]) {
  return name.size() == N - 1 && std::memcmp(name.data(), word, N - 1) == 0;
}

NotedKind NotedKindOf(std::string_view name) {
  if (name.empty()) return NotedKind::kOther;
  // By the first letter, so that an entity is looked up in a few compares.
  switch (name[0]) {
    case 'A':
      if (Is(name, "ARC")) return NotedKind::kArc;
      if (Is(name, "ATTRIB") || Is(name, "ATTDEF")) return NotedKind::kInOwnPlane;
      break;
    case 'C':
      if (Is(name, "CIRCLE")) return NotedKind::kCircle;
      break;
    case 'E':
      if (Is(name, "ELLIPSE")) return NotedKind::kEllipse;
      break;
    case 'I':
      if (Is(name, "INSERT")) return NotedKind::kInsert;
      break;
    case 'D':
      if (Is(name, "DIMENSION")) return NotedKind::kDimension;
      break;
    case 'P':
      if (Is(name, "POLYLINE")) return NotedKind::kPolyline;
      break;
    case 'V':
      if (Is(name, "VERTEX")) return NotedKind::kVertex;
      break;
    case 'T':
      if (Is(name, "TEXT") || Is(name, "TRACE")) return NotedKind::kInOwnPlane;
      break;
    case 'S':
      if (Is(name, "SOLID") || Is(name, "SHAPE")) return NotedKind::kInOwnPlane;
      break;
    case 'H':
      if (Is(name, "HATCH")) return NotedKind::kInOwnPlane;
      break;
    case 'M':
      if (Is(name, "MTEXT") || Is(name, "MPOLYGON")) return NotedKind::kInOwnPlane;
      break;
    case 'L':
      if (Is(name, "LWPOLYLINE")) return NotedKind::kInOwnPlane;
      break;
    default:
      break;
  }
  if (Is(name, "3DSOLID") || Is(name, "BODY") || Is(name, "REGION") || name.ends_with("SURFACE")) {
    return NotedKind::kAcis;
  }
  return NotedKind::kOther;
}

void EntityNotes::Entity(std::optional<std::string_view> name) {
  const NotedKind next = name ? NotedKindOf(*name) : NotedKind::kOther;
  Finish(next);
  kind_ = next;
  seen_ = 0;
  pending_ = polyline_.open ? 1 : 0;
  wants_low_ = kDefaultWants;
  wants_high_ = 0;
  wants_normal_ = false;
  wants_points_ = false;
  switch (next) {
    case NotedKind::kArc:
      ++counts_->arcs;
      [[fallthrough]];
    case NotedKind::kCircle:
      wants_normal_ = true;
      if (setup_.depth_axis != 3) pending_ = 1;  // wrong but in the XY set-up
      break;
    case NotedKind::kInOwnPlane:
      wants_normal_ = true;
      break;
    case NotedKind::kInsert:
    case NotedKind::kDimension:
      if (!blocks_with_geometry_->empty()) {
        seen_ = kInsert;
        wants_low_ |= 1ULL << 2;
      }
      wants_normal_ = true;
      break;
    case NotedKind::kEllipse:
      normal_[0] = normal_[1] = 0;
      normal_[2] = 1;
      start_ = 0;
      end_ = kTwoPi;
      wants_low_ |= (1ULL << 41) | (1ULL << 42);
      wants_normal_ = true;
      pending_ = 1;
      break;
    case NotedKind::kPolyline:
      flags_ = 0;
      own_point_[0] = own_point_[1] = own_point_[2] = 0;
      wants_high_ = 1ULL << (70 - 64);
      wants_normal_ = true;
      wants_points_ = true;
      pending_ = 1;
      break;
    case NotedKind::kVertex:
      if (polyline_.open) {
        wants_low_ |= 1ULL << 42;
        wants_points_ = true;
      }
      break;
    case NotedKind::kAcis:
      ++counts_->acis;
      break;
    case NotedKind::kOther:
      break;
  }
}

void EntityNotes::CountExtruded() {
  if (seen_ & kExtruded) return;
  seen_ |= kExtruded;
  if (HasOwnPlane(kind_)) ++counts_->extruded;
}

void EntityNotes::Finish(NotedKind next) {
  if (pending_ == 0) return;
  pending_ = 0;
  switch (kind_) {
    case NotedKind::kArc:
    case NotedKind::kCircle:
      if (!(seen_ & kExtruded) && setup_.depth_axis != 3) ++counts_->flat;
      break;
    case NotedKind::kEllipse: {
      const bool along_z =
          std::fabs(normal_[0]) <= 1e-9L && std::fabs(normal_[1]) <= 1e-9L && normal_[2] != 0;
      const bool whole = std::fabs(std::remainder(end_ - start_, kTwoPi)) <= 1e-9L;
      if (setup_.depth_axis != 3 || !along_z || (setup_.mirrored && !whole)) ++counts_->flat;
      break;
    }
    case NotedKind::kPolyline:
      if (IsMeshOr3D(flags_)) break;
      if (seen_ & kExtruded) {
        ++counts_->extruded;
        break;
      }
      polyline_.open = true;
      polyline_.wrong = false;
      polyline_.elevation = own_point_[2];
      polyline_.depth = own_point_[setup_.depth_axis - 1];
      break;
    default:
      break;
  }
  if (polyline_.open && next != NotedKind::kVertex) {
    if (polyline_.wrong) ++counts_->flat;
    polyline_.open = false;
  }
}

void EntityNotes::ValueLine(int code, std::string_view line) { Value(code, NotedValue(line)); }

void EntityNotes::Value(int code, std::optional<std::string_view> value) {
  if (code == 2) {
    if ((seen_ & kInsert) && value && blocks_with_geometry_->contains(BlockNameKey(*value))) {
      ++(kind_ == NotedKind::kDimension ? counts_->dimensions : counts_->inserts);
    }
    seen_ &= ~kInsert;
    return;
  }
  const std::optional<long double> number = NotedNumber(value);
  if (!number) return;
  switch (code) {
    case 39:
      if (!(seen_ & kThick) && *number != 0) {
        seen_ |= kThick;
        ++counts_->thick;
      }
      return;
    case 41:
      if (kind_ == NotedKind::kEllipse) start_ = *number;
      return;
    case 42:
      if (kind_ == NotedKind::kEllipse) {
        end_ = *number;
      } else if (polyline_.open && *number != 0 && (setup_.depth_axis != 3 || setup_.mirrored)) {
        polyline_.wrong = true;  // a bulge the rewrite leaves as it was
      }
      return;
    case 70:
      // Flags of more than 16 bits are none a POLYLINE has.
      if (kind_ == NotedKind::kPolyline && std::fabs(*number) < 65536) {
        flags_ = static_cast<int>(*number);
      }
      return;
    case 210:
    case 220:
    case 230: {
      const int axis = code / 10 - 21;
      if (kind_ == NotedKind::kEllipse) normal_[axis] = *number;
      if (*number != (code == 230 ? 1 : 0)) CountExtruded();
      return;
    }
    default:
      return;
  }
}

void EntityNotes::Point(int digit, long double x, long double y, long double z) {
  if (digit != 0 || (seen_ & kPoint)) return;
  seen_ |= kPoint;
  wants_points_ = false;
  if (kind_ == NotedKind::kPolyline) {
    own_point_[0] = x;
    own_point_[1] = y;
    own_point_[2] = z;
  } else if (kind_ == NotedKind::kVertex && polyline_.open) {
    // Readers place the vertex at (x, y, elevation): right when that is
    // where it is, at the depth the polyline's own point gives it.
    const long double placed[3] = {x, y, polyline_.elevation};
    if (z != polyline_.elevation || placed[setup_.depth_axis - 1] != polyline_.depth) {
      polyline_.wrong = true;
    }
  }
}

CentralDistortion MeasureCentralDistortion(const PointBounds& bounds,
                                           const ProjectionSetup& setup) {
  if (bounds.Empty()) return {};
  // In the plane's axes (u1, u2) and the depth w, with the plane w = 0 and
  // the eye E: the central picture of p is p - w (E - p) / (Ew - w), the
  // parallel one p - w E / Ew, so they differ by
  //   D(p) = w (Ew p - w E) / (Ew (Ew - w))        (in u1 and u2).
  // The rotation and the flip move both alike. Against the box's centre c,
  //   |D(p) - D(c)| <= |D(p) - D(c1, c2, w)| + |D(c1, c2, w) - D(c)|,
  // the first g(w) |p - c| in u1, u2 with g(w) = w / (Ew - w), monotone in
  // w, so at most max |g| at the box's two depths times the half diagonal;
  // the second, per axis, f(w) - f(cw) with f(w) = w (c Ew - E w) / (Ew (Ew
  // - w)), whose extremes lie at the ends or where f' = 0, that is where
  // E w^2 - 2 E Ew w + c Ew^2 = 0. The sum bounds the bend over the box.
  const int axis[3] = {setup.axes.p1 - 1, setup.axes.p2 - 1, setup.axes.p3 - 1};
  const long double eye[2] = {Component(setup.eye, setup.axes.p1),
                              Component(setup.eye, setup.axes.p2)};
  const long double ew = Component(setup.eye, setup.axes.p3);
  const long double wl = bounds.low[axis[2]], wh = bounds.high[axis[2]];
  CentralDistortion result;
  long double extent[2], half[2], centre[2];
  for (int i = 0; i < 2; ++i) {
    const long double lo = bounds.low[axis[i]], hi = bounds.high[axis[i]];
    extent[i] = (hi - lo) + std::fabs(eye[i] / ew) * (wh - wl);
    half[i] = (hi - lo) / 2;
    centre[i] = lo + half[i];
  }
  result.size = std::hypot(extent[0], extent[1]);
  // Points at or beyond the eye's depth: no bound.
  if (ew > 0 ? wh >= ew : wl <= ew) {
    result.bend = PointBounds::kNone;
    return result;
  }
  const auto g = [&](long double w) { return std::fabs(w / (ew - w)); };
  const long double first = std::max(g(wl), g(wh)) * std::hypot(half[0], half[1]);
  const long double cw = wl + (wh - wl) / 2;
  long double second[2];
  for (int i = 0; i < 2; ++i) {
    const long double c = centre[i], e = eye[i];
    const auto f = [&](long double w) { return w * (c * ew - e * w) / (ew * (ew - w)); };
    const long double at_centre = f(cw);
    long double most = std::max(std::fabs(f(wl) - at_centre), std::fabs(f(wh) - at_centre));
    if (e != 0 && 1 - c / e >= 0) {
      const long double root = std::sqrt(1 - c / e);
      for (const long double w : {ew * (1 - root), ew * (1 + root)}) {
        if (w > wl && w < wh) most = std::max(most, std::fabs(f(w) - at_centre));
      }
    }
    second[i] = most;
  }
  result.bend = first + std::hypot(second[0], second[1]);
  return result;
}

std::vector<std::string> DescribeTrouble(const TroubleCounts& counts, const ProjectionSetup& setup,
                                         bool arcs_option) {
  std::vector<std::string> lines;
  // What the explode mode does about count such entities.
  auto mended = [](uint64_t count, const char* verb) {
    return std::string("; obl-convert --explode ") + verb + (count == 1 ? " it" : " them");
  };
  if (counts.inserts > 0) {
    lines.push_back(Count(counts.inserts, "INSERT of a block with geometry is",
                          "INSERTs of blocks with geometry are") +
                    " left in plan view" + mended(counts.inserts, "draws"));
  }
  if (counts.dimensions > 0) {
    lines.push_back(Count(counts.dimensions, "DIMENSION is", "DIMENSIONs are") +
                    " left in plan view" + mended(counts.dimensions, "draws"));
  }
  if (counts.extruded > 0) {
    lines.push_back(Count(counts.extruded, "entity with an extrusion other than (0, 0, 1) is",
                          "entities with an extrusion other than (0, 0, 1) are") +
                    " drawn in the wrong place" + mended(counts.extruded, "places"));
  }
  if (counts.arcs > 0 && !arcs_option) {
    lines.push_back(Count(counts.arcs, "ARC is", "ARCs are") + " drawn wrong without --arcs" +
                    mended(counts.arcs, "draws"));
  }
  if (counts.flat > 0) {
    lines.push_back(Count(counts.flat, "curve (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) is",
                          "curves (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) are") +
                    " drawn in the wrong shape or depth" + mended(counts.flat, "draws"));
  }
  if (counts.thick > 0) {
    lines.push_back(Count(counts.thick, "entity with a thickness keeps it",
                          "entities with a thickness keep it") +
                    " along Z, not projected" + mended(counts.thick, "draws"));
  }
  if (counts.acis > 0) {
    const bool one = counts.acis == 1;
    lines.push_back(Count(counts.acis, "ACIS entity (3DSOLID, BODY, REGION, SURFACE) is",
                          "ACIS entities (3DSOLID, BODY, REGION, SURFACE) are") +
                    " copied unprojected; no option draws " + (one ? "it" : "them") +
                    " (obl-convert --explode leaves " + (one ? "it" : "them") + " out)");
  }
  if (!setup.parallel) {
    const CentralDistortion bend = MeasureCentralDistortion(counts.bounds, setup);
    if (bend.bend > kVisibleBend * bend.size) {
      std::string amount = "out of all measure";
      if (bend.size > 0 && IsFinite(bend.bend)) {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.3Lg", 100 * bend.bend / bend.size);
        amount = std::string("by up to ") + percent + " % of its size";
      }
      lines.push_back("the central projection bends the picture " + amount +
                      " (the drawing is far from the origin or large); obl-convert --parallel "
                      "draws it straight");
    }
  }
  return lines;
}

}  // namespace obl
