#include "projection/geometry.h"

#include <gtest/gtest.h>

namespace obl {
namespace {

TEST(Geometry, Placeholder) { EXPECT_EQ(DirectionAngle(0, 0, 0, 0), 0); }

}  // namespace
}  // namespace obl
