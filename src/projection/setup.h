// Turns the dialogue's choices into the projection the conversion applies.
#ifndef OBL_PROJECTION_SETUP_H_
#define OBL_PROJECTION_SETUP_H_

#include <string>

#include "projection/geometry.h"
#include "projection/projection.h"

namespace obl {

// REQUIRES: choices.plane in '1'..'3', angle_pair in '1'..'5', octant in
// '1'..'8', and, when reduction_wanted, 0.00001 <= reduction <= 100000.
ProjectionSetup BuildProjectionSetup(const ProjectionChoices& choices);

// The letter of the axis that a reduction shortens: 'Z' for XY, 'Y' for XZ,
// 'X' for YZ.
char ReducedAxisLetter(char plane);

// One line for test failures: "V=(...) plane=(...) axes=1,2,3 rot=... flips=+1,+1".
std::string DumpSetup(const ProjectionSetup& setup);

}  // namespace obl

#endif  // OBL_PROJECTION_SETUP_H_
