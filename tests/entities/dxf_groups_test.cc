#include "entities/dxf_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../conversion/pass_runner.h"

namespace obl {
namespace {

// Reads every entity of text through a reader of `capacity` bytes.
struct Read {
  std::vector<Entity> entities;
  RunError error;
};

Read ReadAll(const std::string& text, size_t capacity = kDefaultBufferBytes) {
  TextFile in{MemoryFile(text), "in.dxf", true};
  LineReader lines;
  InitLineReader(&lines, &in, capacity);
  GroupReader reader;
  InitGroupReader(&reader, &lines);
  Read read;
  Entity entity;
  while (ReadEntity(reader, &entity)) read.entities.push_back(entity);
  read.error = reader.error;
  (void)CloseTextFile(&in);
  return read;
}

TEST(ReadEntity, GroupsInAnyOrderAndEveryLineEnd) {
  const Read read = ReadAll(
      "\xEF\xBB\xBF  0\r\nLINE\n10\r1.5\r\n 11\n4\n20 \n2\n 21\n5\n999\nnote\n 30\n3\n"
      "  0\nPOINT\n 10\n7\n 20\n8\n  0\nEOF\n");
  ASSERT_TRUE(read.error.ok()) << DescribeRunError(read.error);
  ASSERT_EQ(read.entities.size(), 3u);
  const Entity& line = read.entities[0];
  EXPECT_EQ(line.type, "LINE");
  EXPECT_EQ(line.line, 1u);
  Point4 a, b;
  ASSERT_TRUE(PointOf("in.dxf", line, 10, 0, &a).ok());
  ASSERT_TRUE(PointOf("in.dxf", line, 11, -2, &b).ok());
  EXPECT_EQ(a.x, 1.5L);
  EXPECT_EQ(a.y, 2);
  EXPECT_EQ(a.z, 3);
  EXPECT_EQ(b.x, 4);
  EXPECT_EQ(b.y, 5);
  EXPECT_EQ(b.z, -2);  // no group 31: the elevation given
  EXPECT_EQ(FindGroup(line, 999), nullptr);
  Point4 p;
  ASSERT_TRUE(PointOf("in.dxf", read.entities[1], 10, 9, &p).ok());
  EXPECT_EQ(p.z, 9);
  EXPECT_EQ(read.entities[2].type, "EOF");
}

TEST(ReadEntity, LongValueLinesComeWhole) {
  const std::string text(500, 'x');
  const Read read = ReadAll("  0\nTEXT\n  1\n" + text + "\n  0\nEOF\n", kMinBufferBytes);
  ASSERT_TRUE(read.error.ok());
  EXPECT_EQ(TextOf(read.entities[0], 1), text);
}

// A line past the bound stops the reading at that line, whatever pieces the
// reader's buffer cuts it into; one at the bound is still read whole.
TEST(ReadEntity, LinesPastTheBoundAreErrors) {
  const std::string at_bound(kMaxGroupLineBytes, 'x');
  for (size_t capacity : {kMinBufferBytes, kDefaultBufferBytes}) {
    const Read whole = ReadAll("  0\nTEXT\n  1\n" + at_bound + "\n  0\nEOF\n", capacity);
    ASSERT_TRUE(whole.error.ok()) << DescribeRunError(whole.error);
    EXPECT_EQ(TextOf(whole.entities[0], 1).size(), kMaxGroupLineBytes);
    struct Case {
      std::string text;
      uint64_t line;
    } cases[] = {
        {"  0\nTEXT\n  1\n" + at_bound + "x\n  0\nEOF\n", 4},
        // NULs to the end, no line end at all.
        {"  0\nTEXT\n" + std::string(kMaxGroupLineBytes + 1, '\0'), 3},
        {"  0\nTEXT\n" + std::string(kMaxGroupLineBytes, ' ') + "  1\nx\n", 3},
    };
    for (const Case& c : cases) {
      const Read read = ReadAll(c.text, capacity);
      EXPECT_EQ(read.error.code, kErrorBadStructure) << c.line;
      EXPECT_EQ(read.error.line, c.line);
      EXPECT_NE(read.error.what.find("a line of more than 1 MiB"), std::string::npos)
          << read.error.what;
    }
  }
}

TEST(ReadEntity, BrokenStructures) {
  struct Case {
    const char* text;
    int code;
    uint64_t line;
    const char* words;
  } cases[] = {
      {"  0\nLINE\n 1O\n1\n", kErrorBadStructure, 3, "group code expected, found \" 1O\""},
      {"  0\nLINE\n 10\n", kErrorBadStructure, 3, "ends after a group code"},
      {" 10\n1\n", kErrorBadStructure, 1, "group 0 expected, found group 10"},
      {"AutoCAD Binary DXF\n", kErrorNotAsciiDrawing, 1, "binary DXF"},
      {"\xFF\xFE"
       "0\n",
       kErrorNotAsciiDrawing, 1, "UTF-16"},
      {"AC1015\x05\x0f\x01\n", kErrorNotAsciiDrawing, 1, "a DWG drawing (version \"AC1015\")"},
      {"<html>\n  0\nEOF\n", kErrorNotAsciiDrawing, 1, "first line, \"<html>\", is not a group"},
      {"\n  0\nEOF\n", kErrorNotAsciiDrawing, 1, "first line is blank"},
      {"\xEF\xBB\xBFtext\n", kErrorNotAsciiDrawing, 1, "first line, \"text\", is not"},
  };
  for (const Case& c : cases) {
    const Read read = ReadAll(c.text);
    EXPECT_EQ(read.error.code, c.code) << c.text;
    EXPECT_EQ(read.error.line, c.line) << c.text;
    EXPECT_NE(read.error.what.find(c.words), std::string::npos) << read.error.what;
  }
}

// Packed entities come back as they were read: every code (negative and
// past one byte too), every line (comments and long gaps between groups,
// lines past 2^32, lines out of order), values of any size (around the
// one byte a short size takes too), types that differ from the first
// one's, values that do not lie in the order of their groups.
TEST(PackedEntities, GiveBackEveryGroupValueAndLine) {
  const std::string long_value(300, 'v');
  const Read read = ReadAll(
      "  0\nVERTEX\n 10\n1.5\n999\nnote\n999\nnote\n 20\n2\n"
      "  0\nVERTEX\n  8\n\n 70\n32\n1071\n" +
      long_value + "\n  0\nATTRIB\n -3\n{\n  1\n" + long_value + "\n254\n" + std::string(254, 'a') +
      "\n255\n" + std::string(255, 'b') + "\n256\n" + std::string(256, 'c') + "\n  0\n\n");
  ASSERT_TRUE(read.error.ok()) << DescribeRunError(read.error);
  std::vector<Entity> entities = read.entities;
  Entity far;
  far.type = "VERTEX";
  far.line = uint64_t{5} << 32;
  AddGroup(&far, 10, "7", far.line + 1000);
  AddGroup(&far, 20, "8", far.line - 6);
  entities.push_back(far);
  Entity shuffled = far;
  std::swap(shuffled.groups[0], shuffled.groups[1]);
  entities.push_back(shuffled);
  entities.push_back(Entity{});  // no groups, an empty type, line 0
  PackedEntities packed;
  for (const Entity& e : entities) PackEntity(e, &packed);
  EXPECT_EQ(packed.count, entities.size());
  Entity got;
  PackedCursor at;
  for (const Entity& e : entities) {
    ASSERT_TRUE(UnpackEntity(packed, &at, &got));
    EXPECT_EQ(got.type, e.type);
    EXPECT_EQ(got.line, e.line);
    ASSERT_EQ(got.groups.size(), e.groups.size()) << e.type;
    for (size_t g = 0; g < e.groups.size(); ++g) {
      EXPECT_EQ(got.groups[g].code, e.groups[g].code);
      EXPECT_EQ(got.groups[g].line, e.groups[g].line);
      EXPECT_EQ(got.Value(got.groups[g]), e.Value(e.groups[g]));
    }
  }
  EXPECT_FALSE(UnpackEntity(packed, &at, &got));
  ClearPacked(&packed);
  at = {};
  EXPECT_FALSE(UnpackEntity(packed, &at, &got));
}

TEST(ReadValues, NumbersAsTheEngineReadsThem) {
  const Read read = ReadAll(
      "  0\nX\n 40\n  2.5 mm\n 41\n1,5\n 70\n  64\n 71\n1.5\n 72\n1e3\n 74\n6.7e27\n"
      " 75\n-2147483649\n");
  ASSERT_TRUE(read.error.ok());
  const Entity& e = read.entities[0];
  long double real = 0;
  int integer = 0;
  ASSERT_TRUE(RealOf("in.dxf", e, 40, 0, &real).ok());
  EXPECT_EQ(real, 2.5L);
  const RunError comma = RealOf("in.dxf", e, 41, 0, &real);
  EXPECT_EQ(comma.code, kErrorBadNumber);
  EXPECT_EQ(comma.line, 6u);  // the value line
  EXPECT_EQ(DescribeRunError(comma), "in.dxf:6: malformed number \"1,5\" (run-time error 106)");
  ASSERT_TRUE(IntegerOf("in.dxf", e, 70, 0, &integer).ok());
  EXPECT_EQ(integer, 64);
  EXPECT_EQ(IntegerOf("in.dxf", e, 71, 0, &integer).code, kErrorBadNumber);
  ASSERT_TRUE(IntegerOf("in.dxf", e, 72, 0, &integer).ok());
  EXPECT_EQ(integer, 1000);
  ASSERT_TRUE(IntegerOf("in.dxf", e, 73, -4, &integer).ok());
  EXPECT_EQ(integer, -4);
  // Whole numbers beyond an int are refused, not cut.
  EXPECT_EQ(IntegerOf("in.dxf", e, 74, 0, &integer).code, kErrorBadNumber);
  EXPECT_EQ(IntegerOf("in.dxf", e, 75, 0, &integer).code, kErrorBadNumber);
}

}  // namespace
}  // namespace obl
