#include "render/scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

namespace obl {
namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr double kFarAngle = 1e6;  // radians

enum class Place { kOk, kNotFinite, kTooFar };

Place PlaceOf(double v) {
  if (!std::isfinite(v)) return Place::kNotFinite;
  return std::fabs(v) <= kMaxSceneCoordinate ? Place::kOk : Place::kTooFar;
}

Place PlaceOf(const Vec3& p) {
  const Place x = PlaceOf(p.x), y = PlaceOf(p.y), z = PlaceOf(p.z);
  return std::max({x, y, z});
}

// False, with the primitive counted as left out, unless every coordinate
// has its place.
template <typename Points>
bool Placed(SceneStore& store, const Points& points, Place also = Place::kOk) {
  Place place = also;
  for (const Vec3& p : points) place = std::max(place, PlaceOf(p));
  if (place == Place::kNotFinite) ++store.left_out.not_finite;
  if (place == Place::kTooFar) ++store.left_out.too_far;
  return place == Place::kOk;
}

void Widen(SceneBounds& b, double x, double y, double z) {
  if (b.empty) {
    b = {x, y, z, x, y, z, false};
    return;
  }
  b.min_x = std::fmin(b.min_x, x), b.max_x = std::fmax(b.max_x, x);
  b.min_y = std::fmin(b.min_y, y), b.max_y = std::fmax(b.max_y, y);
  b.min_z = std::fmin(b.min_z, z), b.max_z = std::fmax(b.max_z, z);
}

void Widen(SceneBounds& b, const Vec3& p) { Widen(b, p.x, p.y, p.z); }

constexpr size_t kBlockBytes = 1 << 16;

void FlushBlock(SceneStore& store) {
  if (store.block_used == 0) return;
  if (store.error.ok() && store.file == nullptr) {
    store.memory.insert(store.memory.end(), store.block.begin(),
                        store.block.begin() + static_cast<std::ptrdiff_t>(store.block_used));
  } else if (store.error.ok() &&
             std::fwrite(store.block.data(), 1, store.block_used, store.file) != store.block_used) {
    store.error =
        SystemError(Operation::kWrite, "the scene's temporary file", errno, "cannot write");
  }
  store.block_used = 0;
}

void Write(SceneStore& store, const void* data, size_t size) {
  if (!store.error.ok()) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (store.block_used == store.block.size()) FlushBlock(store);
    const size_t n = std::min(size, store.block.size() - store.block_used);
    std::memcpy(store.block.data() + store.block_used, bytes, n);
    store.block_used += n, bytes += n, size -= n;
  }
}

template <typename T>
void WriteValue(SceneStore& store, const T& value) {
  Write(store, &value, sizeof value);
}

bool Read(SceneStore& store, void* data, size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (store.block_read == store.block_used) {
      store.block_read = 0;
      if (store.file == nullptr) {
        store.block_used = std::min(store.block.size(), store.memory.size() - store.memory_read);
        if (store.block_used > 0) {
          std::memcpy(store.block.data(), store.memory.data() + store.memory_read,
                      store.block_used);
        }
        store.memory_read += store.block_used;
      } else {
        store.block_used = std::fread(store.block.data(), 1, store.block.size(), store.file);
      }
      if (store.block_used == 0) {
        if (store.file != nullptr && std::ferror(store.file)) {
          store.error =
              SystemError(Operation::kRead, "the scene's temporary file", errno, "cannot read");
        }
        return false;
      }
    }
    const size_t n = std::min(size, store.block_used - store.block_read);
    std::memcpy(bytes, store.block.data() + store.block_read, n);
    store.block_read += n, bytes += n, size -= n;
  }
  return true;
}

template <typename T>
bool ReadValue(SceneStore& store, T* value) {
  return Read(store, value, sizeof *value);
}

}  // namespace

RunError OpenSceneStore(SceneStore* store) {
  *store = SceneStore();
  store->file = std::tmpfile();
  if (store->file == nullptr) {
    return SystemError(Operation::kCreate, "a temporary file", errno, "cannot create");
  }
  store->block.resize(kBlockBytes);
  return {};
}

void OpenSceneStoreInMemory(SceneStore* store) {
  *store = SceneStore();
  store->block.resize(kBlockBytes);
}

void CloseSceneStore(SceneStore* store) {
  if (store->file != nullptr) std::fclose(store->file);
  store->file = nullptr;
}

void AddFace(SceneStore& store, const SceneFace& face) {
  if (face.corner_count < 3 || face.corner_count > 4) return;
  if (!Placed(store, std::span(face.corners, static_cast<size_t>(face.corner_count)))) return;
  for (int i = 0; i < face.corner_count; ++i) Widen(store.bounds, face.corners[i]);
  const uint8_t head[2] = {static_cast<uint8_t>(PrimitiveKind::kFace),
                           static_cast<uint8_t>(face.corner_count | (face.hidden_edges << 4))};
  Write(store, head, sizeof head);
  WriteValue(store, face.colour);
  Write(store, face.corners, sizeof(Vec3) * face.corner_count);
  ++store.counts.faces;
}

void AddPath(SceneStore& store, const ScenePath& path) {
  if (path.points.empty() || !Placed(store, path.points)) return;
  for (const Vec3& p : path.points) Widen(store.bounds, p);
  const uint8_t head[2] = {static_cast<uint8_t>(PrimitiveKind::kPath),
                           static_cast<uint8_t>(path.closed ? 1 : 0)};
  Write(store, head, sizeof head);
  WriteValue(store, path.colour);
  WriteValue(store, static_cast<uint64_t>(path.points.size()));
  Write(store, path.points.data(), sizeof(Vec3) * path.points.size());
  ++store.counts.paths;
}

void AddArc(SceneStore& store, const SceneArc& arc) {
  if (arc.radius < 0) return;
  const Place angles = std::max(PlaceOf(arc.start), PlaceOf(arc.end)) == Place::kNotFinite
                           ? Place::kNotFinite
                           : Place::kOk;
  if (!Placed(store, std::span(&arc.centre, 1), std::max(PlaceOf(arc.radius), angles))) return;
  // The arc's extreme points: its ends and each quadrant point it passes.
  const Vec3& c = arc.centre;
  const double r = arc.radius;
  // Angles far from 0 are brought near it first: 2π added to 1e300 is
  // 1e300 again, and its quadrant no int. A negative sweep is taken from
  // the angles within a turn: the difference of far angles has lost its
  // turns (or overflowed), and whole turns added to it would too.
  double start = arc.start, sweep = arc.end - arc.start;
  if (!(sweep <= kTwoPi)) sweep = kTwoPi;
  if (sweep < 0) {
    sweep = std::fmod(std::fmod(arc.end, kTwoPi) - std::fmod(arc.start, kTwoPi), kTwoPi);
    if (sweep < 0) sweep += kTwoPi;
  }
  if (std::fabs(start) > kFarAngle) start = std::fmod(start, kTwoPi);
  const double end = start + sweep;
  Widen(store.bounds, c.x + r * std::cos(start), c.y + r * std::sin(start), c.z);
  Widen(store.bounds, c.x + r * std::cos(end), c.y + r * std::sin(end), c.z);
  for (int k = static_cast<int>(std::ceil(start / (kTwoPi / 4))); k * (kTwoPi / 4) <= end; ++k) {
    const double a = k * (kTwoPi / 4);
    Widen(store.bounds, c.x + r * std::cos(a), c.y + r * std::sin(a), c.z);
  }
  const uint8_t head[2] = {static_cast<uint8_t>(PrimitiveKind::kArc), 0};
  Write(store, head, sizeof head);
  WriteValue(store, arc.colour);
  const double values[6] = {c.x, c.y, c.z, r, start, end};
  Write(store, values, sizeof values);
  ++store.counts.arcs;
}

RunError RewindScene(SceneStore& store) {
  if (!store.reading) FlushBlock(store);
  if (!store.error.ok()) return store.error;
  store.reading = true;
  store.block_used = store.block_read = 0;
  store.memory_read = 0;
  if (store.file != nullptr &&
      (std::fflush(store.file) != 0 || std::fseek(store.file, 0, SEEK_SET) != 0)) {
    store.error = SystemError(Operation::kRead, "the scene's temporary file", errno, "cannot read");
  }
  return store.error;
}

bool NextPrimitive(SceneStore& store, ScenePrimitive* primitive) {
  uint8_t head[2];
  if (!store.error.ok() || !Read(store, head, sizeof head)) return false;
  primitive->kind = static_cast<PrimitiveKind>(head[0]);
  int colour = 7;
  if (!ReadValue(store, &colour)) return false;
  switch (primitive->kind) {
    case PrimitiveKind::kFace: {
      SceneFace& face = primitive->face;
      face.corner_count = head[1] & 15;
      face.hidden_edges = head[1] >> 4;
      face.colour = colour;
      return Read(store, face.corners, sizeof(Vec3) * face.corner_count);
    }
    case PrimitiveKind::kPath: {
      ScenePath& path = primitive->path;
      path.closed = head[1] != 0;
      path.colour = colour;
      uint64_t count = 0;
      if (!ReadValue(store, &count)) return false;
      path.points.resize(count);
      return Read(store, path.points.data(), sizeof(Vec3) * count);
    }
    case PrimitiveKind::kArc: {
      double v[6];
      if (!Read(store, v, sizeof v)) return false;
      primitive->arc = {{v[0], v[1], v[2]}, v[3], v[4], v[5], colour};
      return true;
    }
  }
  return false;
}

}  // namespace obl
