// Affine transforms of the explode mode, in 80-bit arithmetic: an entity's
// own coordinate system (OCS) to world coordinates, and the placement of a
// block by an INSERT.
#ifndef OBL_ENTITIES_TRANSFORM_H_
#define OBL_ENTITIES_TRANSFORM_H_

#include "projection/projection.h"

namespace obl {

// p' = R·p + t: the columns of R are the images of the axes.
struct Affine {
  long double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  long double t[3] = {0, 0, 0};
  // Known to be the identity: points pass unchanged, so a coordinate of -0
  // stays -0 as in the default mode (1·-0 + 0 would make it +0).
  bool identity = true;
};

// a·b: b first, then a.
Affine Compose(const Affine& a, const Affine& b);
// The point p (w ignored) moved by m; w = 1.
Point4 Apply(const Affine& m, const Point4& p);
// The vector v turned by m's linear part (no translation).
Point4 ApplyToVector(const Affine& m, const Point4& v);

Affine Translation(long double x, long double y, long double z);
Affine Scaling(long double x, long double y, long double z);
// Counter-clockwise about Z by degrees (an entity's rotation group 50).
Affine RotationAboutZ(long double degrees);

// The OCS of an entity with extrusion n, by the arbitrary-axis algorithm of
// the DXF reference: Ax = (0,1,0)×N if |Nx| and |Ny| are both below 1/64,
// else (0,0,1)×N; Ay = N×Ax; both normalised, N too. An extrusion of zero
// length is taken as (0, 0, 1).
Affine OcsToWorld(long double nx, long double ny, long double nz);

// Whether m is the identity (the usual OCS, model space).
inline bool IsIdentity(const Affine& m) { return m.identity; }

}  // namespace obl

#endif  // OBL_ENTITIES_TRANSFORM_H_
