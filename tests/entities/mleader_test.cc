#include "entities/mleader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "made_entity.h"

namespace obl {
namespace {

// A multileader as a Python CAD library writes it: MTEXT content in two
// lines and one leader of two lines, one of a single vertex, one of two,
// reaching the text by a dogleg of length 8 to the right.
const char kTwoLines[] =
    "5 2F\n330 17\n100 AcDbEntity\n8 0\n100 AcDbMLeader\n270 2\n300 CONTEXT_DATA{\n40 1.0\n"
    "10 3.0\n20 -1.25\n30 0.0\n41 2.5\n140 4.0\n145 2.0\n174 1\n175 1\n176 0\n177 0\n290 1\n"
    "304 Hello\\PWorld\n11 0.0\n21 0.0\n31 1.0\n340 29\n12 5.0\n22 0.0\n32 0.0\n13 1.0\n"
    "23 0.0\n33 0.0\n42 0.0\n43 0.0\n44 0.0\n45 1.0\n170 1\n90 -1056964608\n171 1\n172 1\n"
    "91 -939524096\n141 1.5\n92 0\n291 0\n292 0\n173 0\n293 0\n142 0.0\n143 0.0\n294 0\n"
    "295 1\n296 0\n110 0.0\n120 0.0\n130 0.0\n111 1.0\n121 0.0\n131 0.0\n112 0.0\n122 1.0\n"
    "132 0.0\n297 0\n302 LEADER{\n290 1\n291 1\n10 -5.0\n20 -1.25\n30 0.0\n11 1.0\n21 0.0\n"
    "31 0.0\n90 0\n40 8.0\n304 LEADER_LINE{\n10 -20.0\n20 -15.0\n30 0.0\n91 0\n"
    "92 -1056964608\n305 }\n304 LEADER_LINE{\n10 -20.0\n20 15.0\n30 0.0\n10 -10.0\n20 20.0\n"
    "30 0.0\n91 1\n92 -1056964608\n305 }\n271 0\n303 }\n272 9\n273 9\n301 }\n340 2C\n"
    "90 2147483647\n170 1\n91 -1056964608\n341 25\n171 -2\n290 1\n291 1\n41 8.0\n42 4.0\n"
    "172 2\n343 29\n173 1\n95 1\n174 1\n175 0\n92 -1056964608\n292 0\n93 -1056964608\n"
    "10 1.0\n20 1.0\n30 1.0\n43 0.0\n176 0\n293 0\n294 0\n178 0\n179 1\n45 1.0\n271 0\n"
    "272 9\n273 9\n295 0\n";

// kTwoLines with its first `from` replaced by `to`.
std::string Edited(const std::string& from, const std::string& to) {
  std::string groups = kTwoLines;
  const size_t at = groups.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) groups.replace(at, from.size(), to);
  return groups;
}

std::string PointText(const Point4& p) {
  char text[96];
  std::snprintf(text, sizeof text, "(%Lg,%Lg,%Lg)", p.x, p.y, p.z);
  return text;
}

// Every line's path, the lines apart by " | ".
std::string Paths(const MultiLeader& m) {
  std::string text;
  for (const MLeaderBranch& branch : m.branches) {
    for (const MLeaderLine& line : branch.lines) {
      if (!text.empty()) text += " | ";
      std::string path;
      for (const Point4& p : LeaderLinePath(m, branch, line)) {
        path += (path.empty() ? "" : " ") + PointText(p);
      }
      text += path.empty() ? "-" : path;
    }
  }
  return text;
}

TEST(ReadMultiLeader, TakesTheTextFromTheContext) {
  MultiLeader m;
  const RunError error = ReadMultiLeader("in.dxf", Made("MULTILEADER", kTwoLines), &m);
  ASSERT_TRUE(error.ok()) << DescribeRunError(error);
  EXPECT_TRUE(m.text.present);
  EXPECT_EQ(m.text.content, "Hello\\PWorld");
  // Not the content base (10) nor the block scale after the context (10).
  EXPECT_EQ(PointText(m.text.at), "(5,0,0)");
  EXPECT_EQ(PointText(m.text.direction), "(1,0,0)");
  EXPECT_EQ(PointText(m.text.normal), "(0,0,1)");
  EXPECT_EQ(m.text.height, 2.5L);
  EXPECT_EQ(m.text.attachment, 1);
  EXPECT_FALSE(m.has_block);
  ASSERT_EQ(m.branches.size(), 1u);
  EXPECT_EQ(m.branches[0].dogleg_length, 8);
}

TEST(ReadMultiLeader, LinesRunToTheConnectionPoint) {
  const std::string one = "(-20,-15,0)", two = "(-20,15,0) (-10,20,0)";
  const std::string last = "(-5,-1.25,0)", joint = "(3,-1.25,0)";
  struct Case {
    const char* name;
    std::string groups;
    std::string paths;
  };
  const Case cases[] = {
      {"through the dogleg", kTwoLines,
       one + " " + last + " " + joint + " | " + two + " " + last + " " + joint},
      {"dogleg disabled: straight to the connection point",
       Edited("291 1\n41 8.0", "291 0\n41 8.0"), one + " " + joint + " | " + two + " " + joint},
      {"spline: no dogleg", Edited("170 1\n91 -1056964608", "170 2\n91 -1056964608"),
       one + " " + joint + " | " + two + " " + joint},
      {"invisible lines", Edited("170 1\n91 -1056964608", "170 0\n91 -1056964608"), "- | -"},
      {"vertical attachment ends at the last point", Edited("271 0\n303", "271 1\n303"),
       one + " " + last + " | " + two + " " + last},
      // A dogleg vector not marked as set is taken as the X axis.
      {"dogleg vector not set", Edited("291 1\n10 -5.0", "291 0\n10 -5.0"),
       one + " " + last + " " + joint + " | " + two + " " + last + " " + joint},
      {"dogleg downwards", Edited("11 1.0\n21 0.0\n31 0.0\n90 0", "11 0.0\n21 -2.0\n31 0.0\n90 0"),
       one + " " + last + " (-5,-9.25,0) | " + two + " " + last + " (-5,-9.25,0)"},
      {"no leader lines",
       Edited("304 LEADER_LINE{\n10 -20.0",
              "304 LEADER_LINE{\n305 }\n"
              "304 LEADER_LINE{\n10 -20.0"),
       last + " " + joint + " | " + one + " " + last + " " + joint + " | " + two + " " + last +
           " " + joint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiLeader m;
    const RunError error = ReadMultiLeader("in.dxf", Made("MULTILEADER", c.groups), &m);
    ASSERT_TRUE(error.ok()) << DescribeRunError(error);
    EXPECT_EQ(Paths(m), c.paths);
  }
}

TEST(ReadMultiLeader, UnbalancedSectionsAreStructureErrors) {
  struct Case {
    const char* name;
    std::string groups;
    int code;
    const char* words;
  };
  const Case cases[] = {
      {"context not closed", Edited("301 }\n", ""), 107, "not closed"},
      {"line closed twice", Edited("305 }\n", "305 }\n305 }\n"), 107, "leader line"},
      {"leader closed twice", Edited("303 }\n", "303 }\n303 }\n"), 107, "leader it did not open"},
      {"line outside a leader", Edited("302 LEADER{\n", ""), 107, "outside a leader"},
      {"second context", std::string(kTwoLines) + "300 CONTEXT_DATA{\n301 }\n", 107,
       "second CONTEXT_DATA"},
      {"malformed vertex", Edited("10 -20.0", "10 -2O.0"), 106, "malformed number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiLeader m;
    const RunError error = ReadMultiLeader("in.dxf", Made("MLEADER", c.groups), &m);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.code, c.code);
    const std::string text = DescribeRunError(error);
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    if (c.code == 107) {
      EXPECT_EQ(error.line, 1u);
    }
  }
}

}  // namespace
}  // namespace obl
