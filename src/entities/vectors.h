// The few vector operations the explode mode's geometry uses, on the x, y
// and z of a Point4 (w is 0 in what they make: a direction).
#ifndef OBL_ENTITIES_VECTORS_H_
#define OBL_ENTITIES_VECTORS_H_

#include <cmath>

#include "projection/projection.h"

namespace obl {

inline long double Dot(const Point4& a, const Point4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline long double Length(const Point4& v) { return std::sqrt(Dot(v, v)); }

inline Point4 Cross(const Point4& a, const Point4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}

inline Point4 Minus(const Point4& a, const Point4& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, 0};
}

// a + s·d, a point.
inline Point4 Plus(const Point4& a, long double s, const Point4& d) {
  return {a.x + s * d.x, a.y + s * d.y, a.z + s * d.z, 1};
}

}  // namespace obl

#endif  // OBL_ENTITIES_VECTORS_H_
