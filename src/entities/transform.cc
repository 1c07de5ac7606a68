#include "entities/transform.h"

#include <cmath>

namespace obl {

Affine Compose(const Affine& a, const Affine& b) {
  if (a.identity) return b;
  if (b.identity) return a;
  Affine m;
  m.identity = false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
    }
    m.t[i] = a.r[i][0] * b.t[0] + a.r[i][1] * b.t[1] + a.r[i][2] * b.t[2] + a.t[i];
  }
  return m;
}

Point4 Apply(const Affine& m, const Point4& p) {
  if (m.identity) return {p.x, p.y, p.z, 1};
  Point4 q = ApplyToVector(m, p);
  q.x += m.t[0];
  q.y += m.t[1];
  q.z += m.t[2];
  q.w = 1;
  return q;
}

Point4 ApplyToVector(const Affine& m, const Point4& v) {
  if (m.identity) return v;
  Point4 q;
  q.x = m.r[0][0] * v.x + m.r[0][1] * v.y + m.r[0][2] * v.z;
  q.y = m.r[1][0] * v.x + m.r[1][1] * v.y + m.r[1][2] * v.z;
  q.z = m.r[2][0] * v.x + m.r[2][1] * v.y + m.r[2][2] * v.z;
  return q;
}

Affine Translation(long double x, long double y, long double z) {
  Affine m;
  m.identity = false;
  m.t[0] = x;
  m.t[1] = y;
  m.t[2] = z;
  return m;
}

Affine Scaling(long double x, long double y, long double z) {
  Affine m;
  m.identity = false;
  m.r[0][0] = x;
  m.r[1][1] = y;
  m.r[2][2] = z;
  return m;
}

Affine RotationAboutZ(long double degrees) {
  Affine m;
  m.identity = false;
  // Whole quarter turns exactly, so a block turned by 90° has no stray bits.
  long double c, s;
  const long double turns = degrees / 90;
  if (std::isfinite(turns) && turns == std::nearbyint(turns)) {
    const long long q = static_cast<long long>(std::fmod(turns, 4.0L) + 4) % 4;
    const long double cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    c = cs[q][0];
    s = cs[q][1];
  } else {
    const long double radians = degrees * (kPi / 180);
    c = std::cos(radians);
    s = std::sin(radians);
  }
  m.r[0][0] = c;
  m.r[0][1] = -s;
  m.r[1][0] = s;
  m.r[1][1] = c;
  return m;
}

Affine OcsToWorld(long double nx, long double ny, long double nz) {
  Affine m;
  const long double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0) || (nx == 0 && ny == 0 && nz > 0)) return m;
  nx /= length;
  ny /= length;
  nz /= length;
  m.identity = false;
  const long double limit = 1.0L / 64;
  long double ax, ay, az;
  if (std::fabs(nx) < limit && std::fabs(ny) < limit) {
    ax = nz, ay = 0, az = -nx;  // (0, 1, 0) × N
  } else {
    ax = -ny, ay = nx, az = 0;  // (0, 0, 1) × N
  }
  const long double a_length = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= a_length;
  ay /= a_length;
  az /= a_length;
  const long double bx = ny * az - nz * ay, by = nz * ax - nx * az, bz = nx * ay - ny * ax;
  const long double b_length = std::sqrt(bx * bx + by * by + bz * bz);
  const long double col[3][3] = {
      {ax, ay, az}, {bx / b_length, by / b_length, bz / b_length}, {nx, ny, nz}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.r[i][j] = col[j][i];
  }
  return m;
}

}  // namespace obl
