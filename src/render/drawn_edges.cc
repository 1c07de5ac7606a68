#include "render/drawn_edges.h"

#include <cstring>

namespace obl {
namespace {

bool Before(const Vec3& p, const Vec3& q) {
  if (p.x != q.x) return p.x < q.x;
  if (p.y != q.y) return p.y < q.y;
  return p.z < q.z;
}

bool Same(const Vec3& p, const Vec3& q) { return p.x == q.x && p.y == q.y && p.z == q.z; }

uint64_t Bits(double v) {
  v += 0.0;  // -0 and +0 are the same place
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// The slot of the segment p-q (p before q) among size slots.
size_t SlotOf(const Vec3& p, const Vec3& q, uint64_t seed, size_t size) {
  uint64_t h = seed;
  for (double v : {p.x, p.y, p.z, q.x, q.y, q.z}) h = Mix(h, Bits(v));
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<size_t>(h & (size - 1));
}

}  // namespace

void InitDrawnEdges(DrawnEdges* edges, int log2_slots) {
  edges->slots.assign(static_cast<size_t>(1) << log2_slots, DrawnEdge{});
}

bool SeenBefore(DrawnEdges& edges, const Vec3& a, const Vec3& b, int colour) {
  const bool swap = Before(b, a);
  const Vec3& p = swap ? b : a;
  const Vec3& q = swap ? a : b;
  DrawnEdge& slot = edges.slots[SlotOf(p, q, static_cast<uint64_t>(colour), edges.slots.size())];
  if (slot.used && slot.colour == colour && Same(slot.a, p) && Same(slot.b, q)) return true;
  slot = {p, q, colour, true};
  return false;
}

void InitFoldEdges(FoldEdges* edges, int log2_slots) {
  edges->slots.assign(static_cast<size_t>(1) << log2_slots, FoldEdge{});
}

bool IsFold(FoldEdges& edges, const Vec3& a, const Vec3& b, double side) {
  const bool swap = Before(b, a);
  const Vec3& p = swap ? b : a;
  const Vec3& q = swap ? a : b;
  // The side of p-q: going the other way round the edge turns it over.
  const double own = swap ? -side : side;
  FoldEdge& slot = edges.slots[SlotOf(p, q, 0, edges.slots.size())];
  if (slot.used && Same(slot.a, p) && Same(slot.b, q)) {
    slot.used = false;
    return (slot.side > 0 && own > 0) || (slot.side < 0 && own < 0);
  }
  slot = {p, q, own, true};
  return false;
}

}  // namespace obl
