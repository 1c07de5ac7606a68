#include <gtest/gtest.h>

#include <string>

#include "entities/explode.h"

namespace obl {
namespace {

// Every count of the summary reads right for one and for more.
TEST(DescribeExplodeSummary, OneAndMoreReadRight) {
  struct Case {
    uint64_t count;
    const char* want;
  };
  const Case cases[] = {
      {1,
       "1 entity read, 1 written, 1 block expanded; 1 HATCH reduced to its outline: its fill and "
       "pattern are not drawn; 1 IMAGE reduced to its frame: its picture is not drawn; 1 POLYLINE "
       "mesh drawn as its frame: its fitted vertices do not fill its surface density; 1 WIPEOUT "
       "reduced to its frame: what it hides is drawn; 1 INSERT left out: its block is not "
       "defined; 1 XLINE left out: infinite lines have no end to project; 1 paper-space entity "
       "left out: only model space is drawn"},
      {2,
       "2 entities read, 2 written, 2 blocks expanded; 2 HATCH reduced to their outlines: their "
       "fills and patterns are not drawn; 2 IMAGE reduced to their frames: their pictures are not "
       "drawn; 2 POLYLINE meshes drawn as their frames: their fitted vertices do not fill their "
       "surface densities; 2 WIPEOUT reduced to their frames: what they hide is drawn; 2 INSERT "
       "left out: their blocks are not defined; 2 XLINE left out: infinite lines have no end to "
       "project; 2 paper-space entities left out: only model space is drawn"},
      {0, "0 entities read, 0 written, 0 blocks expanded"},
  };
  for (const Case& c : cases) {
    ExplodeSummary summary;
    summary.entities_read = summary.entities_written = summary.blocks_expanded = c.count;
    for (uint64_t k = 0; k < c.count; ++k) {
      for (const char* type : {"HATCH", "IMAGE", "POLYLINE", "WIPEOUT"}) ++summary.outlined[type];
      LeaveOut(&summary, "INSERT", "its block is not defined", "their blocks are not defined");
      LeaveOut(&summary, "XLINE", "infinite lines have no end to project");
      LeaveOut(&summary, "paper-space entity", "only model space is drawn");
    }
    EXPECT_EQ(DescribeExplodeSummary(summary), c.want) << c.count;
  }
}

}  // namespace
}  // namespace obl
