// The points of a batch four at a time, on the way into and out of
// ProjectInDoubles: their short decimals as doubles, and the millionths of
// its results where they are sure. The same values as ShortDecimalDouble
// and SureCoordinateMillionths give one at a time, without their branches
// and conversions per point.
#ifndef OBL_CONVERSION_POINT_LANES_H_
#define OBL_CONVERSION_POINT_LANES_H_

#include <cstdint>

#include "projection/double_projection.h"

namespace obl {

// The values of decimals[axis][lane] (decimals of ReadShortDecimalLine) as
// ShortDecimalDouble makes them, each with its error bound 3 * 2^-53 |p|.
void DecimalsInLanes(const uint64_t decimals[3][kLanes], PointLanes* lanes,
                     LaneForm form = BestLaneForm());

// SureCoordinateMillionths of X and Y in each lane that ProjectInDoubles
// answered: sure is all ones in a lane where both are sure, and then kept
// and negative hold them.
struct MillionthsLanes {
  LaneMask sure;
  uint64_t kept[2][kLanes];
  bool negative[2][kLanes];
};
void SureMillionthsInLanes(const ProjectedLanes& projected, MillionthsLanes* out,
                           LaneForm form = BestLaneForm());

// The three in one: SureMillionthsInLanes of ProjectInDoubles of
// DecimalsInLanes, the same bits, with the lanes kept in registers between
// the steps.
void ProjectDecimalsToMillionths(const DoubleKernel& kernel, const uint64_t decimals[3][kLanes],
                                 MillionthsLanes* out, LaneForm form);

}  // namespace obl

#endif  // OBL_CONVERSION_POINT_LANES_H_
