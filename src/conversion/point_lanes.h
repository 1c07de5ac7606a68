// The points of a batch four at a time, on the way into and out of
// ProjectInDoubles: their short decimals as doubles, and the millionths of
// its results where they are sure, and the lines of those. The same values
// as ShortDecimalDouble, SureCoordinateMillionths and MillionthsLineWords
// give one at a time, without their branches and conversions per point.
#ifndef OBL_CONVERSION_POINT_LANES_H_
#define OBL_CONVERSION_POINT_LANES_H_

#include <cstdint>

#include "numbers/number_text.h"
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

// The lines of X and Y (MillionthsLineWords) of each lane where both are
// sure: sure as in MillionthsLanes, then the two words of each line.
struct LineLanes {
  LaneMask sure;
  uint64_t heads[2][kLanes];
  uint64_t tails[2][kLanes];
};
void MillionthsLinesInLanes(const MillionthsLanes& in, LineLanes* out, LaneForm form);

// Bounds the points are checked against on the way (for the notes' bounds
// of the points read, drawing_notes.h): bit `lane` of flagged is set where
// a coordinate's double (within 3 * 2^-53 of its magnitude, see
// DecimalsInLanes) is below low or above high of its axis. The caller
// sets them (see buffered_groups.cc) so that every value beyond the
// bounds it keeps is flagged.
struct LaneBoundsCheck {
  Lanes low[3], high[3];  // each bound in every lane, for one compare
  int flagged = 0;
};

// All in one: the lines of SureMillionthsInLanes of ProjectInDoubles of
// DecimalsInLanes, with the lanes kept in registers between the steps;
// and the check of the decimals against *check when it is not null.
void ProjectDecimalsToLines(const DoubleKernel& kernel, const uint64_t decimals[3][kLanes],
                            LineLanes* out, LaneForm form, LaneBoundsCheck* check = nullptr);

}  // namespace obl

#endif  // OBL_CONVERSION_POINT_LANES_H_
