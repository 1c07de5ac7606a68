#include "conversion/dxf_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "pass_runner.h"
#include "projection/setup.h"

namespace obl {
namespace {

// Joins lines with the given end.
std::string Lines(std::initializer_list<std::string> lines, const std::string& end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

const std::string kHead = Lines({"  0", "SECTION", "  2", "ENTITIES"});
const std::string kTail = Lines({"  0", "ENDSEC", "  0", "EOF"});

TEST(ConvertDrawing, UnitXPointOfTheDefaultProjection) {
  const PassResult r =
      RunPass(kHead + Lines({"  0", "POINT", " 10", "1", " 20", "0", " 30", "0"}) + kTail);
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  EXPECT_EQ(r.output, kHead +
                          Lines({"  0", "POINT", " 10", "     -0.707107", " 20", "     -0.707107",
                                 " 30", "      0.000000"}) +
                          kTail);
  EXPECT_EQ(r.stats.points, 1u);
}

TEST(ConvertDrawing, SignedZeros) {
  const std::string origin = Lines({" 10", "0", " 20", "0", " 30", "0"});
  EXPECT_EQ(
      RunPass(kHead + origin).output,
      kHead + Lines({" 10", "      0.000000", " 20", "     -0.000000", " 30", "      0.000000"}));
  ProjectionChoices octant5;
  octant5.octant = '5';
  const PassResult r = RunPass(kHead + Lines({" 10", "2", " 20", "3", " 30", "0"}), octant5);
  EXPECT_NE(r.output.find(" 30\r\n     -0.000000\r\n"), std::string::npos) << r.output;
}

TEST(ConvertDrawing, CopiesEverythingOutsideTheEntityPoints) {
  // Points in the header and in blocks stay as they are; so do non-point
  // groups, text values that look like codes, and everything after ENDSEC.
  const std::string header = Lines(
      {"  0", "SECTION", "  2", "BLOCKS", " 10", "5.5", " 20", "6,6", " 30", "x", "  0", "ENDSEC"});
  const std::string entities =
      Lines({"  0", "TEXT", "  1", " 10", " 40", "2.5", "  1", "ENTITIES"});
  const std::string objects =
      Lines({"  0", "SECTION", "  2", "OBJECTS", " 10", "7", " 20", "8", " 30", "9"});
  const PassResult r = RunPass(header + kHead + entities + kTail + objects);
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  EXPECT_EQ(r.output, header + kHead + entities + kTail + objects);
  EXPECT_EQ(r.stats.points, 0u);
}

TEST(ConvertDrawing, LineEndsOfEveryKindBecomeCrLf) {
  const std::string expected =
      kHead + Lines({" 10", "      0.000000", " 20", "     -0.000000", " 30", "      0.000000"}) +
      kTail;
  struct Case {
    const char* name;
    std::string end;
  } cases[] = {{"LF", "\n"}, {"CR", "\r"}, {"CR LF", "\r\n"}};
  for (const Case& c : cases) {
    const std::string input = Lines({"  0", "SECTION", "  2", "ENTITIES", " 10", "0", " 20", "0",
                                     " 30", "0", "  0", "ENDSEC", "  0", "EOF"},
                                    c.end);
    EXPECT_EQ(RunPass(input).output, expected) << c.name;
    EXPECT_EQ(RunPass(input, {}, kMinBufferBytes).output, expected) << c.name << ", small buffer";
  }
  // A CR LF split across two buffer loads is still one line end.
  const std::string line = std::string(kMinBufferBytes - 2, ' ') + "0";
  EXPECT_EQ(RunPass(line + "\r\ncd\r\n", {}, kMinBufferBytes).output, line + "\r\ncd\r\n");
  EXPECT_EQ(RunPass(line + " \r\ncd\r\n", {}, kMinBufferBytes).output, line + " \r\ncd\r\n");
  EXPECT_EQ(RunPass("0\r\r\nb\n\rc").output, "0\r\n\r\nb\r\n\r\nc\r\n");
}

TEST(ConvertDrawing, LongLinesAreCopiedWhole) {
  const std::string long_text(5000, 'x');
  const std::string input =
      Lines({"999", long_text}) + kHead +
      Lines({"  1", long_text, " 10", "1.5 " + long_text, " 20", "0", " 30", "0"}) + kTail;
  for (size_t capacity : {kMinBufferBytes, size_t{4096}, kDefaultBufferBytes}) {
    const PassResult r = RunPass(input, {}, capacity);
    ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error) << " capacity " << capacity;
    EXPECT_EQ(r.output.substr(0, 5000 + 7), "999\r\n" + long_text + "\r\n");
    EXPECT_NE(r.output.find("  1\r\n" + long_text + "\r\n 10\r\n     -1.060660\r\n"),
              std::string::npos)
        << "capacity " << capacity;
  }
}

TEST(ConvertDrawing, GroupCodesWithAnyPadding) {
  for (const char* code : {"10", " 10", "  10", "10 ", "\t10\t", "010", "  10      "}) {
    const PassResult r = RunPass(kHead + Lines({code, "1", "20", "0", " 30  ", "0"}) + kTail);
    ASSERT_TRUE(r.error.ok()) << code << ": " << DescribeRunError(r.error);
    EXPECT_EQ(
        r.output,
        kHead + Lines({code, "     -0.707107", "20", "     -0.707107", " 30  ", "      0.000000"}) +
            kTail)
        << "code line '" << code << "'";
  }
  // Every point group 10..16 with its own 2k and 3k.
  const PassResult r = RunPass(kHead + Lines({" 16", "1", " 26", "0", " 36", "0"}));
  EXPECT_TRUE(r.error.ok());
  EXPECT_EQ(r.stats.points, 1u);
}

TEST(ConvertDrawing, IncompletePointsStopWith107AtTheXCode) {
  const std::string before = kHead + Lines({"  0", "LINE", "  8", "0"});
  struct Case {
    const char* name;
    std::string point;
  } cases[] = {
      {"2D point", Lines({" 10", "1", " 20", "2", "  0", "ENDSEC"})},
      {"groups in another order", Lines({" 10", "1", " 11", "2", " 20", "0"})},
      {"Z of another digit", Lines({" 10", "1", " 20", "2", " 31", "0"})},
      {"ends after X", Lines({" 10", "1"})},
      {"ends after the Y code", Lines({" 10", "1", " 20"})},
      {"ends before the X value", Lines({" 10"})},
  };
  for (const Case& c : cases) {
    const PassResult r = RunPass(before + c.point);
    EXPECT_EQ(r.error.code, kErrorBadStructure) << c.name;
    EXPECT_EQ(r.error.line, 9u) << c.name;
    EXPECT_EQ(r.error.file, "in.dxf");
    EXPECT_EQ(r.output, before) << c.name << ": nothing of the point is written";
  }
}

TEST(ConvertDrawing, MalformedCoordinatesStopWith106AtTheirLine) {
  struct Case {
    std::string value;
    const char* words;
  } cases[] = {
      {"1,5", "malformed number \"1,5\""},
      {"", "malformed number \"\""},
      {"   \t", "malformed number \"\""},
      {"1.5mm", "malformed number \"1.5mm\""},
      {"1.2.3", "malformed"},
      {"1D5", "malformed"},
      {"-", "malformed"},
      {"1e4999", "exponent"},
      {std::string(65, '1'), "longer than 64"},
      // Only a blank or a tab ends a number before other text: a control
      // character glued to it is a damaged file, not the number's end.
      {std::string("12\0"
                   "34",
                   5),
       "malformed number \"12?34\""},
      {"1\x01"
       "5",
       "malformed number \"1?5\""},
      {"7\x0b", "malformed number \"7?\""},
      {"7\x1b[2J", "malformed number \"7?[2J\""},
  };
  for (const Case& c : cases) {
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult r =
          RunPass(kHead + Lines({" 10", "0", " 20", c.value, " 30", "0"}), {}, capacity);
      EXPECT_EQ(r.error.code, kErrorBadNumber) << "'" << c.value << "'";
      EXPECT_EQ(r.error.line, 8u) << "'" << c.value << "'";
      EXPECT_NE(r.error.what.find(c.words), std::string::npos) << r.error.what;
      EXPECT_EQ(r.output, kHead);
    }
  }
  // Text after a blank is ignored; leading blanks and tabs are skipped.
  const PassResult r = RunPass(kHead + Lines({" 10", "  \t1 mm", " 20", "0 x", " 30", "0"}));
  EXPECT_TRUE(r.error.ok()) << DescribeRunError(r.error);
}

TEST(ConvertDrawing, FloatingPointFaults) {
  struct Case {
    std::string x, y, z;
    int code;
  } cases[] = {
      {"1000000", "1000000", "1414210", kErrorInvalidOperation},  // the eye point
      {"5", "5", "1414210", kErrorDivideByZero},                  // line of sight parallel
      {"1e4000", "0", "0", kErrorOverflow},
      {"1.18e4932", "0", "0", kErrorOverflow},
  };
  const std::string good = Lines({" 10", "1", " 20", "0", " 30", "0"});
  const std::string good_out =
      Lines({" 10", "     -0.707107", " 20", "     -0.707107", " 30", "      0.000000"});
  // Points read after the failing one are not written either.
  const std::string after = Lines({"  8", "0", " 12", "2", " 22", "0", " 32", "0"});
  for (const Case& c : cases) {
    // Alone, and amid enough points that the in-buffer path reads them.
    for (int around : {0, 12}) {
      std::string before, before_out, following;
      for (int i = 0; i <= around; ++i) {
        before += good;
        before_out += good_out;
        following += after;
      }
      const PassResult r =
          RunPass(kHead + before + Lines({" 11", c.x, " 21", c.y, " 31", c.z}) + following + kTail);
      EXPECT_EQ(r.error.code, c.code) << c.x << "," << c.y << "," << c.z;
      EXPECT_EQ(r.error.line, 11u + 6 * around);
      EXPECT_EQ(r.output, kHead + before_out) << "the points before the failing one are kept";
    }
  }
}

TEST(ConvertDrawing, EndOfInput) {
  // Ctrl-Z ends the input wherever it stands; empty lines at the end stay.
  EXPECT_EQ(RunPass("0\r\nb\x1a rest\r\n").output, "0\r\nb\r\n");
  EXPECT_EQ(RunPass("0\r\n\x1a").output, "0\r\n");
  EXPECT_EQ(RunPass(kTail + "\r\n\r\n").output, kTail + "\r\n\r\n");
  EXPECT_EQ(RunPass("").output, "");
  EXPECT_EQ(RunPass("  0").output, "  0\r\n");  // no line end
  // A Ctrl-Z inside a point ends it early.
  EXPECT_EQ(
      RunPass(kHead + Lines({" 10", "1", " 20"}) + "\x1a" + Lines({"0", " 30", "0"})).error.code,
      kErrorBadStructure);
  // No ENTITIES line at all: a plain copy.
  const std::string header = Lines({"  0", "SECTION", "  2", "HEADER", " 10", "1"});
  const PassResult r = RunPass(header);
  EXPECT_TRUE(r.error.ok());
  EXPECT_FALSE(r.stats.entities_found);
  EXPECT_EQ(r.output, header);
}

// The drawing's last group tells whether it may be cut short: a group 0
// EOF, with or without its line end; anything after it (but for a Ctrl-Z,
// which ends the input) makes its last group another. Read in buffers of
// every kind of size, so that the lines before the end go by the in-buffer
// paths, and on both paths (RunPass compares them).
TEST(ConvertDrawing, TellsWhetherTheDrawingEndsWithItsEofGroup) {
  std::string faces;
  for (int i = 0; i < 40; ++i) {
    faces += Lines({"  0", "3DFACE", "  8", "0", " 10", "1.5", " 20", "2", " 30", "0"});
  }
  std::string objects = Lines({"  0", "SECTION", "  2", "OBJECTS"});
  for (int i = 0; i < 40; ++i) objects += Lines({"  0", "DICTIONARY", "  5", "A1", "  0", "EOF"});
  objects += Lines({"  0", "ENDSEC"});
  const std::string body = kHead + faces;
  const std::string ended = body + Lines({"  0", "ENDSEC"});
  const struct {
    std::string input;
    bool with_eof;
  } cases[] = {
      {ended + Lines({"  0", "EOF"}), true},
      {ended + objects + Lines({"  0", "EOF"}), true},
      {ended + "0\nEOF", true},
      {ended + "0\rEOF\r", true},
      {ended + "\t0 \r\n EOF\t\r\n", true},
      {ended + "  0\r\nEOF\r\n\x1a\r\n  0\r\nLINE\r\n", true},
      {body + Lines({"  0", "EOF"}), true},  // the section's last group
      // A Ctrl-Z ends the input among bytes held: the groups before it are
      // taken in the buffer.
      {body + Lines({"  0", "EOF"}) + "\x1a" + std::string(400, 'x'), true},
      {body + Lines({"  0", " EOF\t"}) + "\x1a" + std::string(400, 'x'), true},
      {body + Lines({"  0", "EOF", "  0", "LINE"}) + "\x1a" + std::string(400, 'x'), false},
      {Lines({"  0", "SECTION", "  2", "HEADER", "  0", "ENDSEC", "  0", "EOF"}), true},
      {Lines({"  0", "EOF"}), true},
      {"", false},
      {body, false},
      {body + "  0\r\n", false},
      {body + "  0\r\nEO", false},
      {ended, false},
      {ended + objects, false},
      {ended + Lines({"  0"}), false},
      {ended + Lines({"  0", "EOF", ""}), false},
      {ended + Lines({"  0", "EOF", "999", "after"}), false},
      {ended + Lines({"  0", "EOF"}) + objects, false},
      {ended + Lines({"  1", "EOF"}), false},
      {ended + Lines({"  0", "EOFS"}), false},
      {ended + Lines({"  0", "EOF" + std::string(kMaxEndWordChars, ' ')}), false},
      {ended + Lines({std::string(300, ' ') + "0", "EOF"}), true},
      {Lines({"999", "0", "  9", "EOF"}), false},
  };
  // A failed run says nothing of the end, though its last lines are a 0
  // (a value here) and EOF.
  EXPECT_FALSE(RunPass(body + Lines({" 10", "1", " 20", "0", "EOF"})).stats.ends_with_eof);
  for (const auto& c : cases) {
    for (size_t capacity : {64, 97, 300, 4096, 1 << 20}) {
      const PassResult r = RunPass(c.input, {}, capacity);
      EXPECT_TRUE(r.error.ok()) << DescribeRunError(r.error);
      EXPECT_EQ(r.stats.ends_with_eof, c.with_eof)
          << "buffer " << capacity << ", ending \""
          << c.input.substr(c.input.size() - std::min<size_t>(c.input.size(), 40)) << "\"";
    }
  }
}

// Projection starts after the group 0 SECTION and group 2 ENTITIES pair
// only: the name ENTITIES elsewhere (a layer, a block, a text, a header
// value) must not start it.
TEST(ConvertDrawing, OnlyTheSectionHeaderStartsTheEntities) {
  const std::string point = Lines({" 10", "1", " 20", "0", " 30", "0"});
  const std::string projected =
      Lines({" 10", "     -0.707107", " 20", "     -0.707107", " 30", "      0.000000"});
  struct Case {
    const char* name;
    std::string before;  // lines before a point that must stay as it is
  } not_yet[] = {
      {"layer", Lines({"  0", "LAYER", "  2", "ENTITIES", " 70", "0"})},
      {"block", Lines({"  0", "BLOCK", "  8", "0", "  2", "ENTITIES"})},
      {"text", Lines({"  0", "TEXT", "  1", "ENTITIES"})},
      {"bare line", Lines({"999", "a comment", "ENTITIES"})},
      {"header value", Lines({"  9", "$PROJECTNAME", "  1", "ENTITIES"})},
      {"other section", Lines({"  0", "SECTION", "  2", "BLOCKS"})},
      {"code 0 then 2, no SECTION", Lines({"  0", "TABLE", "  2", "ENTITIES"})},
  };
  for (const Case& c : not_yet) {
    const PassResult r = RunPass(c.before + point);
    ASSERT_TRUE(r.error.ok()) << c.name << ": " << DescribeRunError(r.error);
    EXPECT_EQ(r.output, c.before + point) << c.name;
    EXPECT_FALSE(r.stats.entities_found) << c.name;
  }
  const std::string starts[] = {
      Lines({"  0", "SECTION", "  2", "ENTITIES"}),
      Lines({"0", "SECTION", "2", "ENTITIES"}),
      Lines({"  0", "SECTION", "  2", "ENTITIES "}),
      Lines({" 0\t", "\tSECTION", "2 ", " \tENTITIES\t "}),
      Lines({"  0", "SECTION", "  0", "SECTION", "  2", "ENTITIES"}),
      Lines({"\xEF\xBB\xBF  0", "SECTION", "  2", "ENTITIES"}),  // UTF-8 byte order mark
      // Padded beyond any line buffer, as the pass's pieces test does.
      Lines({"  0", "SECTION", "  2", "ENTITIES" + std::string(100, ' ')}),
      Lines({std::string(100, ' ') + "0", "SECTION", "  2", "ENTITIES"}),
      Lines({"\xEF\xBB\xBF" + std::string(100, ' ') + "0", "SECTION", "  2", "ENTITIES"}),
  };
  for (const std::string& start : starts) {
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult r = RunPass(start + point + kTail, {}, capacity);
      ASSERT_TRUE(r.error.ok()) << start << ": " << DescribeRunError(r.error);
      EXPECT_EQ(r.output, start + projected + kTail) << start << " capacity " << capacity;
      EXPECT_TRUE(r.stats.entities_found);
    }
  }
}

// Some programs write several entity sections. Each is opened by the same
// four lines as the first, its points projected and its entities noted as
// the first's, with the blocks read before the first; what lies between and
// after them is copied.
TEST(ConvertDrawing, EveryEntitySectionIsConverted) {
  const std::string point = Lines({"  0", "POINT", " 10", "1", " 20", "0", " 30", "0"});
  const std::string projected = Lines(
      {"  0", "POINT", " 10", "     -0.707107", " 20", "     -0.707107", " 30", "      0.000000"});
  const std::string endsec = Lines({"  0", "ENDSEC"});
  const std::string eof = Lines({"  0", "EOF"});
  // Points outside the entities, which stay as they are.
  const std::string objects = Lines({"  0", "SECTION", "  2", "OBJECTS", "  0", "DICTIONARY", " 10",
                                     "1", " 20", "0", " 30", "0"}) +
                              endsec;
  const std::string blocks = Lines({"  0", "SECTION", "  2", "BLOCKS", "  0", "BLOCK", "  2", "B",
                                    "  0", "LINE", "  0", "ENDBLK", "  0", "ENDSEC"});
  const std::string insert_arc = Lines({"  0", "INSERT", "  2", "b", "  0", "ARC", " 39", "1"});
  const std::string padded_start =
      Lines({std::string(100, ' ') + "0", "SECTION", "2 ", " \tENTITIES" + std::string(100, ' ')});
  struct Case {
    const char* name;
    std::string input, output;
    uint64_t points;
    TroubleCounts counts;
  } const cases[] = {
      {"two sections",
       kHead + point + endsec + kHead + point + endsec + eof,
       kHead + projected + endsec + kHead + projected + endsec + eof,
       2,
       {}},
      {"three, OBJECTS between the first two",
       kHead + point + endsec + objects + kHead + point + endsec + kHead + point + kTail,
       kHead + projected + endsec + objects + kHead + projected + endsec + kHead + projected +
           kTail,
       3,
       {}},
      {"OBJECTS after the last",
       kHead + point + endsec + kHead + point + endsec + objects + eof,
       kHead + projected + endsec + kHead + projected + endsec + objects + eof,
       2,
       {}},
      {"an empty section first",
       kHead + endsec + kHead + point + kTail,
       kHead + endsec + kHead + projected + kTail,
       1,
       {}},
      {"the input ends in the second",
       kHead + point + endsec + kHead + point,
       kHead + projected + endsec + kHead + projected,
       2,
       {}},
      {"the input ends in the second's start",
       kHead + point + endsec + Lines({"  0", "SECTION"}),
       kHead + projected + endsec + Lines({"  0", "SECTION"}),
       1,
       {}},
      {"the second's start padded beyond a small buffer",
       kHead + point + endsec + padded_start + point + kTail,
       kHead + projected + endsec + padded_start + projected + kTail,
       2,
       {}},
      {"the second's start begun again after a group 0",
       kHead + endsec + Lines({"  0", "SECTION", "  0", "SECTION", "  2", "ENTITIES"}) + point,
       kHead + endsec + Lines({"  0", "SECTION", "  0", "SECTION", "  2", "ENTITIES"}) + projected,
       1,
       {}},
      // The name ENTITIES elsewhere after a section opens none.
      {"a group 2 ENTITIES after a group 0 other than SECTION",
       kHead + endsec +
           Lines({"  0", "SECTION", "  2", "OBJECTS", "  0", "DICTIONARY", "  2", "ENTITIES"}) +
           point + eof,
       kHead + endsec +
           Lines({"  0", "SECTION", "  2", "OBJECTS", "  0", "DICTIONARY", "  2", "ENTITIES"}) +
           point + eof,
       0,
       {}},
      {"another group between SECTION and ENTITIES",
       kHead + endsec + Lines({"  0", "SECTION", "  5", "1F", "  2", "ENTITIES"}) + point,
       kHead + endsec + Lines({"  0", "SECTION", "  5", "1F", "  2", "ENTITIES"}) + point,
       0,
       {}},
      {"ENTITIES as a text",
       kHead + endsec + Lines({"  1", "ENTITIES"}) + point,
       kHead + endsec + Lines({"  1", "ENTITIES"}) + point,
       0,
       {}},
      // Within an entity section the four lines are an entity like any
      // other: its ENDSEC still closes the section.
      {"the four lines inside an entity section",
       kHead + Lines({"  0", "SECTION", "  2", "ENTITIES"}) + point + endsec + point,
       kHead + Lines({"  0", "SECTION", "  2", "ENTITIES"}) + projected + endsec + point,
       1,
       {}},
      {"INSERTs and ARCs noted in each, with the blocks before the first",
       blocks + kHead + insert_arc + endsec + objects + kHead + insert_arc + kTail,
       blocks + kHead + insert_arc + endsec + objects + kHead + insert_arc + kTail,
       0,
       {.inserts = 2, .arcs = 2, .thick = 2}},
      {"a BLOCKS section after the first adds no blocks",
       kHead + endsec + blocks + kHead + insert_arc + kTail,
       kHead + endsec + blocks + kHead + insert_arc + kTail,
       0,
       {.arcs = 1, .thick = 1}},
  };
  for (const Case& c : cases) {
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult r = RunPass(c.input, {}, capacity);
      ASSERT_TRUE(r.error.ok()) << c.name << ": " << DescribeRunError(r.error);
      EXPECT_EQ(r.output, c.output) << c.name << ", buffer " << capacity;
      EXPECT_EQ(r.stats.points, c.points) << c.name;
      EXPECT_TRUE(r.stats.entities_found) << c.name;
      TroubleCounts counts = r.stats.trouble;
      counts.bounds = {};  // the points' bounds are not what this is about
      EXPECT_TRUE(counts == c.counts)
          << c.name << ": " << counts.inserts << " " << counts.arcs << " " << counts.thick;
    }
  }
}

// A fault in a later entity section stops the pass as one in the first
// does, at its own line, with everything before it written.
TEST(ConvertDrawing, AFaultInALaterSectionNamesItsLine) {
  const std::string first = kHead + Lines({" 10", "1", " 20", "0", " 30", "0", "  0", "ENDSEC",
                                           "  0", "SECTION", "  2", "OBJECTS", "  0", "ENDSEC"});
  const std::string first_out =
      kHead + Lines({" 10", "     -0.707107", " 20", "     -0.707107", " 30", "      0.000000",
                     "  0", "ENDSEC", "  0", "SECTION", "  2", "OBJECTS", "  0", "ENDSEC"});
  const std::string before = Lines({"  0", "LINE", "  8", "0"});
  const uint64_t lines_before = 4 + 14 + 4 + 4;
  struct Case {
    const char* name;
    std::string rest;
    int code;
    uint64_t line;  // after the lines before
  } const cases[] = {
      {"a malformed number", Lines({" 10", "0", " 20", "1,5", " 30", "0"}), kErrorBadNumber, 4},
      {"a point without its Z", Lines({" 10", "0", " 20", "0", "  0", "ENDSEC"}),
       kErrorBadStructure, 1},
      {"a code line that is no number", Lines({"abc", "1"}), kErrorBadStructure, 1},
      {"a projection fault", Lines({" 10", "1e4000", " 20", "0", " 30", "0"}), kErrorOverflow, 1},
  };
  for (const Case& c : cases) {
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult r = RunPass(first + kHead + before + c.rest + kTail, {}, capacity);
      EXPECT_EQ(r.error.code, c.code) << c.name;
      EXPECT_EQ(r.error.line, lines_before + c.line) << c.name;
      EXPECT_EQ(r.output, first_out + kHead + before) << c.name << ", buffer " << capacity;
    }
  }
}

// A DWG drawing as it begins: its version, then binary (the R2000 bytes),
// a line end among them.
std::string Dwg(const std::string& version) {
  return version + std::string("\0\0\0\0\0\x0f\x01\0\0\0\x1c\0\x19\0\n\r\x1a\0", 18) + "SECTION";
}

// Files that are no ASCII drawing, told by their first line, are refused
// with what they are, the same on both paths and in both buffers, and
// nothing is written; a first line that is a group code is a drawing.
TEST(ConvertDrawing, RefusesWhatIsNoAsciiDrawingByItsFirstLine) {
  const std::string drawing = kHead + Lines({"  0", "POINT", " 10", "1", " 20", "0", " 30", "0"});
  struct Case {
    std::string name;
    std::string input;
    std::string words;  // in the message
  } cases[] = {
      {"binary DXF", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\x02SECTION", 30), "binary DXF"},
      {"UTF-16 LE",
       std::string("\xFF\xFE"
                   "0\0\r\0\n\0",
                   8),
       "UTF-16"},
      {"UTF-16 BE",
       std::string("\xFE\xFF\0"
                   "0\0\r\0\n",
                   8),
       "UTF-16"},
      {"plain text", "Hello, world.\r\n" + drawing,
       "no DXF drawing: its first line, \"Hello, world.\", is not a group code"},
      {"HTML page", "<!DOCTYPE html>\n<html><body>\n", "\"<!DOCTYPE html>\""},
      {"CSV", "x,y,z\r\n1,2,3\r\n", "\"x,y,z\""},
      {"CSV of numbers", "1,2,3\n4,5,6\n", "\"1,2,3\""},
      {"group and value on one line", "0 SECTION\n2 ENTITIES\n", "\"0 SECTION\""},
      {"a number of ten digits", "1234567890\n" + drawing, "\"1234567890\""},
      {"PNG image", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "\"?PNG\""},
      {"PDF", "%PDF-1.7\n%\xE2\xE3\n", "\"%PDF-1.7\""},
      {"a version that is a word", "AC1015 notes\n" + drawing, "\"AC1015 notes\""},
      {"one line, no line end", "hello", "\"hello\""},
      {"a long line", std::string(100, 'x') + "\n", "\"" + std::string(40, 'x') + "...\""},
      {"control and non-ASCII bytes", "\x1b]0;t\x07 caf\xC3\xA9 \xFF\n", "\"?]0;t? caf?? ?\""},
      {"byte order mark, then text", "\xEF\xBB\xBFHello\r\n", "its first line, \"Hello\", is"},
      {"blanks, then a word, in the bytes judged", std::string(60, ' ') + "word\n" + drawing,
       "its first line, \"" + std::string(40, ' ') + "...\", is not"},
      {"blank first line", "\r\n" + drawing, "its first line is blank"},
      {"blanks and tabs only", " \t \r\n" + drawing, "its first line is blank"},
      {"byte order mark, then a blank line", "\xEF\xBB\xBF\n" + drawing, "its first line is blank"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* version : {"AC1009", "AC1012", "AC1014", "AC1015", "AC1018", "AC1021", "AC1024",
                              "AC1027", "AC1032", "AC2.10", "AC1.50"}) {
    all.push_back({version, Dwg(version),
                   std::string("a DWG drawing (version \"") + version +
                       "\"), not DXF: convert it to ASCII DXF first"});
  }
  all.push_back({"DWG, its version alone", "AC1015", "a DWG drawing"});
  for (const Case& c : all) {
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult fast = RunPassOn(PassPath::kFast, c.input, {}, capacity);
      EXPECT_EQ(fast.error.code, kErrorNotAsciiDrawing) << c.name;
      EXPECT_EQ(fast.error.line, 1u) << c.name;
      EXPECT_NE(fast.error.what.find(c.words), std::string::npos)
          << c.name << ": " << fast.error.what;
      EXPECT_EQ(fast.output, "") << c.name;
      EXPECT_EQ(DescribeDifference(fast, RunPassOn(PassPath::kReference, c.input, {}, capacity)),
                "")
          << c.name << " capacity " << capacity;
    }
  }

  const std::string projected = kHead + Lines({"  0", "POINT", " 10", "     -0.707107", " 20",
                                               "     -0.707107", " 30", "      0.000000"});
  struct Drawing {
    const char* name;
    std::string first;  // lines before the drawing, as written
  } drawings[] = {
      {"section first", ""},
      {"a comment first", Lines({"999", "made by hand"})},
      {"byte order mark, comment", Lines({"\xEF\xBB\xBF"
                                          "999",
                                          "x"})},
      {"blanks and tabs around the code", Lines({" \t0 \t", "SECTION", "  2", "HEADER"})},
      {"a negative code", Lines({"-5", "x"})},
      {"a large code", Lines({"999999999", "x"})},
      {"a text that mentions it later", Lines({"999", "AutoCAD Binary DXF"})},
      {"the version as a comment", Lines({"999", "AC1015"})},
      // Longer than the bytes judged, which are a code so far: left to what
      // follows, alike in every buffer.
      {"a code padded past the bytes judged", Lines({std::string(100, ' ') + "999", "x"})},
      {"blanks past the bytes judged, then a word", Lines({std::string(70, ' ') + "word"})},
  };
  for (const Drawing& d : drawings) {
    for (const char* end : {"\r\n", "\n", "\r"}) {
      std::string input = d.first + drawing;
      for (size_t at = 0; (at = input.find("\r\n", at)) != std::string::npos;) {
        input.replace(at, 2, end);
        at += std::string_view(end).size();
      }
      for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
        const PassResult fast = RunPassOn(PassPath::kFast, input, {}, capacity);
        ASSERT_TRUE(fast.error.ok()) << d.name << ": " << DescribeRunError(fast.error);
        EXPECT_EQ(fast.output, d.first + projected) << d.name;
        EXPECT_EQ(DescribeDifference(fast, RunPassOn(PassPath::kReference, input, {}, capacity)),
                  "")
            << d.name;
      }
    }
  }
  // No first line at all: an empty drawing, copied as it is.
  const PassResult empty = RunPass("");
  EXPECT_TRUE(empty.error.ok());
  EXPECT_FALSE(empty.stats.entities_found);
}

TEST(ConvertDrawing, CodeLineThatIsNoNumberStopsTheRun) {
  const PassResult r = RunPass(kHead + Lines({"  0", "LINE", "abc", "1"}));
  EXPECT_EQ(r.error.code, kErrorBadStructure);
  EXPECT_EQ(r.error.line, 7u);
  EXPECT_EQ(r.output, kHead + Lines({"  0", "LINE"}));
}

}  // namespace
}  // namespace obl

namespace obl {
namespace {

// The fast path must agree with the reference on every input: the whole
// drawing in the buffer (most groups taken straight from it, with output
// buffers of several sizes, so that points are also written where the
// output buffer is nearly full) and a 64-byte buffer (every longer line in
// pieces, most points read line by line).
TEST(ConvertDrawing, FastPathAgreesWithTheReference) {
  std::mt19937 random(42);
  const auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
  const char* const values[] = {"1",
                                "-2.5",
                                " 3",
                                "4 mm",
                                "\t5",
                                "6.",
                                ".7",
                                "8e2",
                                "1,5",
                                "",
                                "-0",
                                "123456.789012",
                                "9.99999949999",
                                "1e4000",
                                "x",
                                ("\x01"
                                 "7"),
                                "7\x01",
                                "1.5E-3",
                                "12345678",
                                "-1234567.1234567",
                                "0.1e1 x"};
  const char* const codes_y[] = {" 20", "20", "  20", "20 ", " 21", "  20      ", "-20", "020"};
  const char* const ends[] = {"\r\n", "\n", "\r"};
  const char* const heads[] = {"  0\r\nSECTION\r\n  2\r\nENTITIES\r\n",
                               "\xEF\xBB\xBF"
                               "0\nSECTION\n2\nENTITIES\n",
                               "  0\nSECTION\n  2\nBLOCKS\n 10\n1\n  0\nENDSEC\n"
                               "  0\nSECTION\n  2\n\tENTITIES \n",
                               "  0\r\nSECTION\r\n  2\r\nHEADER\r\n"};
  // Values of group 0 that close the section and some that look as if;
  // SECTION, which after a group 2 ENTITIES opens another.
  const char* const group_0[] = {"ENDSEC",   " ENDSEC", "ENDSEC\t", "\tENDSEC  ",
                                 "ENDSECX",  "ENDSE",   "xENDSEC",  "END SEC",
                                 "3D\tFACE", "LINE",    "SECTION",  " SECTION"};
  const char* const others[] = {"  8", "999", "-5", "1071", "  62", "abc", "1 0", "   0"};
  const std::string padding(70, ' ');
  for (int round = 0; round < 1500; ++round) {
    std::string input = pick(heads);
    const int groups = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < groups; ++i) {
      const char* end = pick(ends);
      const auto value = [&] {
        std::string text = pick(values);
        if (random() % 16 == 0) text = padding + text;  // in pieces in the small buffer
        return text;
      };
      switch (random() % 4) {
        case 0: {
          const std::string name = pick(group_0);
          input += std::string("  0") + end + name + end;
          if (name.find("SECTION") != std::string::npos && random() % 2) {
            input += std::string("  2") + end + "ENTITIES" + end;
          }
          break;
        }
        case 1:
          input += std::string(pick(others)) + end + value() + end;
          break;
        default: {
          const int digit = static_cast<int>(random() % 7);
          const std::string d = std::to_string(digit);
          const std::string code_y = random() % 8 ? " 2" + d : pick(codes_y);
          const std::string code_x = random() % 16 ? " 1" + d : padding + "1" + d;
          input += code_x + end + value() + end + code_y + end + value() + end + " 3" + d + end +
                   value() + end;
        }
      }
    }
    if (random() % 8 == 0) input.insert(random() % input.size(), "\x1a");
    if (random() % 2) input.resize(input.size() - random() % 10);
    ProjectionChoices choices;
    choices.plane = static_cast<char>('1' + random() % 3);
    choices.octant = static_cast<char>('1' + random() % 8);
    constexpr size_t kWhole = 64 << 10;  // more than any input here
    const PassResult reference = RunPassOn(PassPath::kReference, input, choices, kWhole);
    struct Buffers {
      size_t in, out;
    } const buffers[] = {{kWhole, kWhole},
                         {kWhole, 64},
                         {kWhole, 200},
                         {kWhole, 500},
                         {kMinBufferBytes, kMinBufferBytes}};
    for (const Buffers& b : buffers) {
      const PassResult fast = RunPassOn(PassPath::kFast, input, choices, b.in, b.out);
      ASSERT_EQ(DescribeDifference(fast, reference), "")
          << "round " << round << ", buffers " << b.in << "/" << b.out << ", input \"" << input
          << "\"";
    }
  }
}

// The drawing's trouble is counted, and the output is the copy it always
// was: each case is a drawing without points, so it comes out as it went in.
TEST(ConvertDrawing, CountsWhatThePointsRewriteDrawsWrong) {
  const std::string blocks =
      Lines({"  0", "SECTION", "  2", "BLOCKS",
             // Geometry, inserted by any spelling of its name.
             "  0", "BLOCK", "  8", "0", "  2", "Chair", "  0", "LINE", "  0", "ENDBLK",
             // No geometry: empty, or attributes only.
             "  0", "BLOCK", "  2", "EMPTY", "  0", "ENDBLK", "  0", "BLOCK", "  2", "TAGS", "  0",
             "ATTDEF", "  2", "Chair", "  0", "ENDBLK", "  0", "ENDSEC"});
  struct Case {
    const char* name;
    std::string head, entities;
    TroubleCounts counts;
  } const cases[] = {
      {"an INSERT of a block with geometry",
       blocks,
       Lines({"  0", "INSERT", "  8", "0", "  2", "Chair"}),
       {.inserts = 1}},
      {"its name in another case, padded",
       blocks,
       Lines({"  0", " INSERT\t", "  2", " cHAIR "}),
       {.inserts = 1}},
      {"two of them",
       blocks,
       Lines({"  0", "INSERT", "  2", "CHAIR", "  0", "INSERT", "  2", "chair"}),
       {.inserts = 2}},
      {"blocks without geometry",
       blocks,
       Lines({"  0", "INSERT", "  2", "EMPTY", "  0", "INSERT", "  2", "TAGS"}),
       {}},
      {"a block the drawing lacks", blocks, Lines({"  0", "INSERT", "  2", "TABLE"}), {}},
      {"only the first group 2 names the block",
       blocks,
       Lines({"  0", "INSERT", "  2", "EMPTY", "  2", "Chair"}),
       {}},
      {"a group 2 of another entity", blocks, Lines({"  0", "TEXT", "  2", "Chair"}), {}},
      {"no BLOCKS section", "", Lines({"  0", "INSERT", "  2", "Chair"}), {}},
      {"BLOCK as the value of another group starts no block",
       Lines({"  0", "SECTION", "  2", "BLOCKS", "  1", "BLOCK", "  2", "X", "  0", "LINE", "  0",
              "ENDSEC"}),
       Lines({"  0", "INSERT", "  2", "X"}),
       {}},
      {"an extrusion upside down",
       "",
       Lines({"  0", "CIRCLE", "210", "0", "220", "0", "230", "-1", " 40", "1"}),
       {.extruded = 1}},
      {"a tilted extrusion, counted once",
       "",
       Lines({"  0", "CIRCLE", "210", "0.6", "220", "-0.8", "230", "0"}),
       {.extruded = 1}},
      {"the usual extrusion in other spellings",
       "",
       Lines({"  0", "CIRCLE", "210", "0.0", "220", "-0", "230", " 1.000 "}),
       {}},
      {"one entity each",
       "",
       Lines({"  0", "TEXT", "230", "-1", "  0", "TEXT", "  1", "x", "  0", "TEXT", "220", "1e-9"}),
       {.extruded = 2}},
      {"an extrusion that is no number", "", Lines({"  0", "CIRCLE", "230", "up"}), {}},
      {"ARCs",
       "",
       Lines(
           {"  0", "ARC", " 40", "1", "  0", "\tARC ", "  0", "ARCX", "  0", "arc", "  1", "ARC"}),
       {.arcs = 2}},
      {"a thickness, counted once",
       "",
       Lines({"  0", "LINE", " 39", "2.5", " 39", "3", "  0", "LINE", " 39", "0", "  0", "LINE",
              " 39", "-0.0"}),
       {.thick = 1}},
      {"all at once",
       blocks,
       Lines({"  0", "ARC", " 39", "1", "230", "-1", "  0", "INSERT", "  2", "Chair", "210", "1"}),
       {.inserts = 1, .extruded = 2, .arcs = 1, .thick = 1}},
  };
  for (const Case& c : cases) {
    const std::string input = c.head + kHead + c.entities + kTail;
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult r = RunPass(input, {}, capacity);
      ASSERT_TRUE(r.error.ok()) << c.name;
      EXPECT_EQ(r.output, input) << c.name;
      EXPECT_TRUE(r.stats.trouble == c.counts)
          << c.name << ": " << r.stats.trouble.inserts << " " << r.stats.trouble.extruded << " "
          << r.stats.trouble.arcs << " " << r.stats.trouble.thick;
    }
  }
}

// Curves, normals, dimensions and solids, by set-up: what each counts and
// what it does not. (Which pictures are wrong is checked against the
// explode mode's in the e2e tests; here, that both paths read the rules
// alike, on the cases at their edges.) The parallel projection keeps no
// bounds, so that the counts alone are compared.
TEST(ConvertDrawing, CountsCurvesDimensionsAndSolidsBySetUp) {
  const std::string blocks =
      Lines({"  0", "SECTION", "  2", "BLOCKS", "  0", "BLOCK", "  2", "*D1",    "  0", "LINE",
             "  0", "ENDBLK",  "  0", "BLOCK",  "  2", "*D2",   "  0", "ENDBLK", "  0", "ENDSEC"});
  const auto point = [](int digit, const char* x, const char* y, const char* z) {
    const std::string d = std::to_string(digit);
    return std::vector<std::string>{" 1" + d, x, " 2" + d, y, " 3" + d, z};
  };
  const auto text_of = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  };
  const auto entity = [&](std::vector<std::string> head, std::vector<std::string> more = {}) {
    head.insert(head.end(), more.begin(), more.end());
    return text_of(head);
  };
  // A POLYLINE with its own point at the elevation, its flags, vertices
  // and, when `ended`, its SEQEND.
  const auto polyline = [&](const char* elevation, const char* flags,
                            std::vector<std::string> vertices, bool ended = true) {
    std::vector<std::string> lines = {"  0", "POLYLINE", " 66", "1"};
    for (const std::string& l : point(0, "0", "0", elevation)) lines.push_back(l);
    lines.insert(lines.end(), {" 70", flags});
    lines.insert(lines.end(), vertices.begin(), vertices.end());
    if (ended) lines.insert(lines.end(), {"  0", "SEQEND"});
    return text_of(lines);
  };
  const auto vertex = [&](const char* x, const char* y, const char* z, const char* bulge = "0") {
    std::vector<std::string> lines = {"  0", "VERTEX"};
    for (const std::string& l : point(0, x, y, z)) lines.push_back(l);
    lines.insert(lines.end(), {" 42", bulge});
    return lines;
  };
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const ProjectionChoices xy{.parallel = true};
  const ProjectionChoices xy_mirrored{.octant = '6', .parallel = true};
  const ProjectionChoices xz{.plane = '2', .parallel = true};
  const ProjectionChoices yz_arcs{.plane = '3', .arcs_present = true, .parallel = true};
  const ProjectionChoices xy_arcs{.arcs_present = true, .parallel = true};
  // Blocks flat at z = 0 (LINEs, one inside another), lifted by a point,
  // a base point, a thickness or an extrusion, or inserting one so.
  const std::string flat_blocks = text_of(join(
      {{"  0", "SECTION", "  2", "BLOCKS"},
       {"  0", "BLOCK", "  2", "FLAT", " 10", "0", " 20", "0", " 30", "0", "  0", "LINE"},
       point(0, "1", "2", "0"),
       {"  0", "INSERT", "  2", "INNER", " 30", "0.0", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "INNER", "  0", "LINE", " 31", "0", "230", "1", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "UP", "  0", "LINE", " 31", "3", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "BASE", " 30", "-1", "  0", "LINE", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "THICK", "  0", "CIRCLE", " 39", "2", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "TILTED", "  0", "CIRCLE", "220", "1", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "HOLDS UP", "  0", "INSERT", "  2", "up", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "RING A", "  0", "INSERT", "  2", "RING B", "  0", "ENDBLK"},
       {"  0", "BLOCK", "  2", "RING B", "  0", "INSERT", "  2", "RING A", "  0", "ENDBLK"},
       {"  0", "ENDSEC"}}));
  const auto inserts_of = [&](std::vector<const char*> names) {
    std::vector<std::string> lines;
    for (const char* name : names) lines.insert(lines.end(), {"  0", "INSERT", "  2", name});
    return text_of(lines);
  };
  struct Case {
    const char* name;
    std::string head, entities;
    ProjectionChoices choices;
    TroubleCounts counts;
  } const cases[] = {
      {"a DIMENSION of a block with geometry, in any case",
       blocks,
       entity({"  0", "DIMENSION", "  2", "*d1"}, point(0, "1", "2", "0")),
       xy,
       {.dimensions = 1}},
      {"a DIMENSION of an empty block, and one of none",
       blocks,
       entity({"  0", "DIMENSION", "  2", "*D2", "  0", "DIMENSION", "  1", "x"}),
       xy,
       {}},
      {"ACIS entities",
       "",
       entity({"  0", "3DSOLID", "  1", "body", "  0", "BODY", "  0", "REGION", "  0", "SURFACE",
               "  0", "LOFTEDSURFACE", "  0", "SURFACES?", "  0", "3dsolid"}),
       xy,
       {.acis = 5}},
      {"a circle facing the plane",
       "",
       entity({"  0", "CIRCLE", " 40", "1"}, point(0, "1", "2", "3")),
       xy_mirrored,
       {}},
      {"circles in XZ, and one upside down there",
       "",
       entity({"  0", "CIRCLE", "  0", "ARC", "  0", "CIRCLE", "230", "-1"}),
       xz,
       {.extruded = 1, .arcs = 1, .flat = 2}},
      {"an ARC in YZ with arcs", "", entity({"  0", "ARC"}), yz_arcs, {.arcs = 1, .flat = 1}},
      {"ellipses with normals up and down, whole",
       "",
       entity({"  0", "ELLIPSE", "230", "-1", "  0", "ELLIPSE", " 41", "1", " 42",
               "7.2831853071795864", "  0", "ELLIPSE", "210", "1e-10", "220", "-1e-10", "230",
               "1"}),
       xy_mirrored,
       {}},
      {"ellipses: a part mirrored, tilted, in XZ",
       "",
       entity({"  0", "ELLIPSE", " 41", "0.5", "  0", "ELLIPSE", "210", "0.01", "  0", "ELLIPSE"}),
       xy_mirrored,
       {.flat = 2}},
      {"a part of an ellipse, not mirrored", "", entity({"  0", "ELLIPSE", " 42", "2"}), xy, {}},
      {"an ellipse in XZ", "", entity({"  0", "ELLIPSE", "230", "-1"}), xz, {.flat = 1}},
      {"normals of entities whose points are the world's",
       "",
       entity({"  0", "SPLINE", "210", "1",     "230", "0",  "  0", "LINE",
               "220", "1",      "  0", "POINT", "230", "-1", "  0", "LEADER",
               "210", "1",      "  0", "MLINE", "230", "-1"}),
       xy,
       {}},
      {"normals of entities in their own coordinates",
       "",
       entity({"  0", "TEXT", "230", "-1",    "  0", "SOLID", "210", "1",      "  0", "HATCH",
               "220", "0.5",  "  0", "MTEXT", "230", "-1",    "  0", "INSERT", "230", "-1"}),
       xy,
       {.extruded = 5}},
      {"a 2D polyline at its elevation",
       "",
       polyline("2", "1", join({vertex("0", "0", "2"), vertex("5", "1", "2", "0.5")})),
       xy,
       {}},
      {"a 2D polyline with a vertex off its elevation",
       "",
       polyline("2", "0", join({vertex("0", "0", "2"), vertex("5", "1", "0")})),
       xy,
       {.flat = 1}},
      {"a bulge mirrored",
       "",
       polyline("0", "0", join({vertex("0", "0", "0", "-0.3")})),
       xy_mirrored,
       {.flat = 1}},
      {"3D polylines and meshes are points",
       "",
       polyline("2", "8", join({vertex("0", "0", "5", "1")})) +
           polyline("0", "16", vertex("0", "0", "5")) + polyline("0", "64", vertex("1", "1", "1")),
       xz,
       {}},
      {"with the arcs option in XY, flat blocks are drawn right",
       flat_blocks,
       inserts_of({"FLAT", "INNER"}) + entity({"  0", "DIMENSION", "  2", "flat"}),
       xy_arcs,
       {}},
      {"but not lifted ones, nor those inserting them or each other",
       flat_blocks,
       inserts_of({"UP", "BASE", "THICK", "TILTED", "HOLDS UP", "RING A"}) +
           entity({"  0", "DIMENSION", "  2", "RING B"}),
       xy_arcs,
       {.inserts = 6, .dimensions = 1}},
      {"without the arcs option every block with geometry is trouble",
       flat_blocks,
       inserts_of({"FLAT", "INNER"}) + entity({"  0", "DIMENSION", "  2", "flat"}),
       xy,
       {.inserts = 2, .dimensions = 1}},
      {"nor in another plane", flat_blocks, inserts_of({"FLAT"}), yz_arcs, {.inserts = 1}},
      {"flags beyond 16 bits are passed over",
       "",
       polyline("2", "8", join({{" 70", "1e10"}, vertex("0", "0", "5")})) +
           polyline("2", "1e10", vertex("0", "0", "5")),
       xy,
       {.flat = 1}},
      {"a 2D polyline in XZ along its own depth",
       "",
       polyline("3", "0", join({vertex("0", "0", "3"), vertex("9", "0", "3")})),
       xz,
       {}},
      {"a 2D polyline in XZ across the depth",
       "",
       polyline("3", "0", join({vertex("0", "0", "3"), vertex("9", "1", "3")})),
       xz,
       {.flat = 1}},
      {"a tilted 2D polyline is placed wrong, its vertices not judged",
       "",
       polyline("0", "0", vertex("0", "0", "7")) +
           entity({"  0", "POLYLINE", "230", "-1", " 70", "1", "  0", "VERTEX", " 42", "1", "  0",
                   "SEQEND"}),
       xy,
       {.extruded = 1, .flat = 1}},
      {"a polyline's vertices end at the next entity, and at the section's end",
       "",
       polyline("0", "0", vertex("0", "0", "1"), false) + entity({"  0", "LINE"}) +
           polyline("0", "0", vertex("0", "0", "1"), false),
       xy,
       {.flat = 2}},
  };
  for (const Case& c : cases) {
    const std::string input = c.head + kHead + c.entities + kTail;
    for (size_t capacity : {kDefaultBufferBytes, kMinBufferBytes}) {
      const PassResult r = RunPass(input, c.choices, capacity);
      ASSERT_TRUE(r.error.ok()) << c.name << ": " << DescribeRunError(r.error);
      const TroubleCounts& t = r.stats.trouble;
      EXPECT_TRUE(t == c.counts) << c.name << ": dimensions " << t.dimensions << ", extruded "
                                 << t.extruded << ", arcs " << t.arcs << ", acis " << t.acis
                                 << ", flat " << t.flat;
    }
  }
}

// Block names and values read from long lines (in pieces in the small
// buffer) and from lines of other forms are counted as the reference counts
// them.
TEST(ConvertDrawing, FastPathCountsAsTheReference) {
  std::mt19937 random(12);
  const auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
  const char* const names[] = {"A", "a", " A ", "B", "\tb", "A B", "ATTDEF", "ENDBLK", "BLOCK", ""};
  const char* const group_0[] = {"INSERT", " INSERT", "ARC", "ARC\t", "LINE", "ATTDEF", "ENDBLK",
                                 "BLOCK", "ENDSEC", "INSERTX", "CIRCLE", "ELLIPSE", "POLYLINE",
                                 "VERTEX", "DIMENSION", "3DSOLID", "SEQEND", "TEXT", "PLANESURFACE",
                                 // ACIS by its end alone, padded or not
                                 "LASURFACE", "VSURFACE \t"};
  const char* const codes[] = {"  2", "2",  " 39", "210", "220", "230", "  8", "  1",
                               "211", "-5", " 41", " 42", " 70", "70",  " 30", " 38"};
  const char* const values[] = {"0", "1", "-1", "0.0", "1.", "x", "", " 2 ", "1e5", "0 1", "8"};
  // Set-ups that the curves' rules tell apart.
  const ProjectionChoices setups[] = {{},
                                      {.octant = '6'},
                                      {.plane = '2'},
                                      {.plane = '3', .arcs_present = true},
                                      {.arcs_present = true}};
  const char* const ends[] = {"\r\n", "\n", "\r"};
  const std::string padding(300, ' ');
  for (int round = 0; round < 800; ++round) {
    const char* end = pick(ends);
    const auto line = [&](std::string text) {
      if (random() % 12 == 0) text = padding + text + padding;  // longer than kMaxNotedValue
      if (random() % 12 == 0) text = padding.substr(0, 100) + text;
      return text + end;
    };
    std::string input = line("  0") + line("SECTION") + line("  2") + line("BLOCKS");
    const int block_groups = static_cast<int>(random() % 12);
    for (int i = 0; i < block_groups; ++i) {
      if (random() % 2) {
        input += line("  0") + line(pick(group_0));
      } else {
        input += line(random() % 2 ? "  2" : pick(codes)) + line(pick(names));
      }
    }
    input += line("  0") + line("ENDSEC");
    // One entity section or two, the second after a BLOCKS section whose
    // blocks do not count.
    const int sections = 1 + static_cast<int>(random() % 2);
    for (int section = 0; section < sections; ++section) {
      if (section > 0) {
        input += line("  0") + line("ENDSEC") + line("  0") + line("SECTION") + line("  2") +
                 line("BLOCKS") + line("  0") + line("BLOCK") + line("  2") + line("B") +
                 line("  0") + line("LINE") + line("  0") + line("ENDBLK") + line("  0") +
                 line("ENDSEC");
      }
      input += line("  0") + line("SECTION") + line("  2") + line("ENTITIES");
      const int groups = static_cast<int>(random() % 16);
      for (int i = 0; i < groups; ++i) {
        if (random() % 3 == 0) {
          input += line("  0") + line(pick(group_0));
        } else if (random() % 4 == 0) {
          // A point, for the polylines' vertices and the bounds.
          const std::string digit = random() % 3 ? "0" : "1";
          for (const char* axis : {" 1", " 2", " 3"}) {
            input += line(axis + digit) + line(pick(values) == std::string("x") ? "2" : "0.5");
          }
        } else {
          const std::string_view code = pick(codes);
          const bool name = code == "  2" || code == "2";
          input += line(std::string(code)) + line(name ? pick(names) : pick(values));
        }
      }
    }
    if (random() % 4 == 0) input.resize(input.size() - random() % 20);
    constexpr size_t kWhole = 64 << 10;
    const ProjectionChoices choices = pick(setups);
    const PassResult reference = RunPassOn(PassPath::kReference, input, choices, kWhole);
    for (size_t capacity : {kWhole, kMinBufferBytes}) {
      const PassResult fast = RunPassOn(PassPath::kFast, input, choices, capacity);
      ASSERT_EQ(DescribeDifference(fast, reference), "")
          << "round " << round << ", buffer " << capacity << ", input \"" << input << "\"";
    }
  }
}

}  // namespace
}  // namespace obl

namespace obl {
namespace {

// The bounds of the points read (kept for the central projection) are
// checked in doubles on the fast path; they must come out as the exact
// ones of the reference: values a last digit apart on either side of each
// other, in any order, in other spellings, and in forms the doubles do not
// read (an exponent), at the extremes of the range of short decimals.
TEST(ConvertDrawing, BoundsOfValuesADigitApartAsTheReference) {
  const std::vector<std::vector<std::string>> near = {
      {"1.5", "1.50", "1.5000001", "1.4999999", "15e-1", "1.500000000000000001",
       "1.499999999999999999"},
      {"-1.5", "-1.4999999", "-1.5000001", "-1.500", "-1.500000000000000001",
       "-1.499999999999999999"},
      {"0", "-0", "0.0000001", "-0.0000001", "1e-300", "-1e-300"},
      {"9999999", "9999998.9999999", "9999999.0000001", "1e7", "9999999.0", "9999999.000000000001",
       "9999998.999999999999"},
      {"-999999", "-999998.9999999", "-999999.0000001", "-999999.000000000001",
       "-999998.999999999999"},
      {"1234567.5", "1234567.4999999", "1234567.5000001", "1234567.50", "1234567.500000000001",
       "1234567.499999999999"},
      // The other bound far first (a value near both bounds is looked at
      // anyway), then one of a long form a few bits beyond a short decimal.
      {"3", "1.500000000000000001", "1.5"},
      {"-3", "1.499999999999999999", "1.5"},
      {"-3", "-1.499999999999999999", "-1.5"},
      {"3", "-1.500000000000000001", "-1.5"},
      {"2000000", "1234567.500000000001", "1234567.5"},
      {"-2000000", "1234567.499999999999", "1234567.5"},
  };
  std::mt19937 random(61);
  for (const std::vector<std::string>& axis_values : near) {
    for (int round = 0; round < 12; ++round) {
      // One axis varies, the others stay put (so that no lane is looked
      // at for another axis's sake), or all vary.
      const int varied = round % 4;
      // The values in a random order, or in runs in the order listed, so
      // that a bound stays from one go to the next.
      const bool in_runs = round >= 8;
      std::string input = kHead;
      for (int i = 0; i < 64; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
          const char* const codes[] = {" 10", " 20", " 30"};
          const size_t pick = in_runs ? i * axis_values.size() / 64 : random() % axis_values.size();
          // An axis that stays put does so inside its bounds, where it
          // is not looked at again.
          const char* const put = i == 0 ? "1" : i == 1 ? "5" : "2";
          input += Lines(
              {codes[axis], varied == 3 || varied == axis ? axis_values[pick] : std::string(put)});
        }
      }
      input += kTail;
      // A buffer of a few hundred bytes is read in many goes, each of which
      // starts from the bounds found before.
      for (size_t capacity :
           {kDefaultBufferBytes, size_t{600}, size_t{1000}, size_t{2000}, kMinBufferBytes}) {
        const PassResult r = RunPass(input, {}, capacity);
        ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
        ASSERT_FALSE(r.stats.trouble.bounds.Empty());
      }
    }
  }
}

// Points that come again (the corners a mesh shares) are taken from the
// converter's cache of recent points; they must come out exactly as converted
// afresh: the same values in other spellings, signed zeros, values too long
// for the cache, and more distinct points than it has slots, so that they
// push each other out.
TEST(ConvertDrawing, RepeatedPointsComeOutAsConvertedAfresh) {
  std::mt19937 random(2027);
  const char* spellings[] = {"1.5",     "1.50",      "-1.5",    "0",          "-0",      "0.0",
                             "12",      "12.",       "1.2",     "-616.561",   "587.587", "9999999",
                             "-999999", "1234567.5", ".000001", "-0.0000004", "3.25",    "1e3"};
  // Triples that differ in one coordinate only, next to each other, so that
  // the points drawn from a window moving along them repeat often and many
  // that are nearly alike share a slot.
  std::vector<std::string> triples;
  for (int base = 0; base < 20; ++base) {
    std::string coordinates[3];
    for (std::string& c : coordinates) {
      c = base % 2 ? spellings[random() % std::size(spellings)]
                   : std::to_string(static_cast<int>(random() % 20000) - 10000) + "." +
                         std::to_string(random() % 1000);
    }
    for (int k = 0; k < 3; ++k) {
      for (const char* spelling : spellings) {
        std::string varied[3] = {coordinates[0], coordinates[1], coordinates[2]};
        varied[k] = spelling;
        triples.push_back(varied[0] + "\n" + varied[1] + "\n" + varied[2] + "\n");
      }
    }
  }
  for (const char* end : {"\r\n", "\n"}) {
    std::string input = std::string("  0") + end + "SECTION" + end + "  2" + end + "ENTITIES" + end;
    for (int i = 0; i < 20000; ++i) {
      const size_t window = (static_cast<size_t>(i) / 16 + random() % 24) % triples.size();
      const std::string& triple = triples[window];
      const int digit = static_cast<int>(random() % 4);
      size_t from = 0;
      for (int k = 1; k <= 3; ++k) {
        const size_t to = triple.find('\n', from);
        input += " " + std::to_string(10 * k + digit) + end + triple.substr(from, to - from) + end;
        from = to + 1;
      }
      if (random() % 4 == 0) input += std::string("  0") + end + "3DFACE" + end;
    }
    input += std::string("  0") + end + "ENDSEC" + end + "  0" + end + "EOF" + end;
    for (char octant : {'1', '6'}) {
      ProjectionChoices choices;
      choices.octant = octant;
      const PassResult cached = RunPass(input, choices);
      const PassResult afresh = RunPass(input, choices, kMinBufferBytes);
      ASSERT_TRUE(cached.error.ok()) << DescribeRunError(cached.error);
      const auto [at, afresh_at] = std::mismatch(cached.output.begin(), cached.output.end(),
                                                 afresh.output.begin(), afresh.output.end());
      ASSERT_TRUE(at == cached.output.end() && afresh_at == afresh.output.end())
          << "octant " << octant << ": first difference at byte " << (at - cached.output.begin())
          << ": \"" << std::string(at, at + std::min<ptrdiff_t>(40, cached.output.end() - at))
          << "\" where afresh \""
          << std::string(afresh_at,
                         afresh_at + std::min<ptrdiff_t>(40, afresh.output.end() - afresh_at))
          << "\"";
      EXPECT_EQ(cached.stats.points, 20000u);
    }
  }
}

}  // namespace
}  // namespace obl

namespace obl {
namespace {

// A reader callback that returns false (the break) stops the pass with
// EINTR, and the output still gets every line converted before it.
TEST(ConvertTextFiles, BreakFromTheReaderEndsThePassFlushed) {
  std::string drawing = "  0\nSECTION\n  2\nENTITIES\n";
  while (drawing.size() < 3 * kDefaultBufferBytes)
    drawing += "  0\nLINE\n 10\n1.5\n 20\n2\n 30\n3\n";
  TextFile in{MemoryFile(drawing), "in.dxf", true};
  TextFile out{MemoryFile(""), "out.dxf", true};
  int reads = 0;
  const auto stop_at_the_second_read = [](void* context, uint64_t) {
    return ++*static_cast<int*>(context) < 2;
  };
  const RunError error = ConvertTextFiles(in, out, BuildProjectionSetup(ProjectionChoices{}),
                                          stop_at_the_second_read, &reads);
  EXPECT_EQ(error.code, EINTR);
  EXPECT_EQ(error.operation, Operation::kRead);
  EXPECT_EQ(reads, 2);
  std::string written(static_cast<size_t>(lseek(out.fd, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(out.fd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  const std::string whole = RunPass(drawing).output;
  // Most of the first buffer's lines, and nothing that the full run does not write.
  EXPECT_GT(written.size(), kDefaultBufferBytes / 2);
  EXPECT_LT(written.size(), whole.size());
  EXPECT_EQ(whole.compare(0, written.size(), written), 0);
  EXPECT_TRUE(written.ends_with("\r\n"));
  EXPECT_TRUE(CloseTextFile(&in).ok());
  EXPECT_TRUE(CloseTextFile(&out).ok());
}

}  // namespace
}  // namespace obl
