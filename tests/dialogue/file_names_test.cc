#include "dialogue/file_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace obl {
namespace {

TEST(FileNames, NameFromTenCharacterEntry) {
  struct Case {
    const char* entry;  // always 10 characters, as the field returns it
    const char* name;
  } cases[] = {
      {"cube      ", "cube.dxf"},
      {"abcdefghij", "abcdefgh.dxf"},  // ten letters: the first eight
      {"abcdefgh  ", "abcdefgh.dxf"},
      {"abcdefghi ", "abcdefgh.dxf"},
      {"a.b       ", "a.dxf"},  // the user's own extension is dropped
      {"cube.dxf  ", "cube.dxf"},
      {"abcdefg.xy", "abcdefg.dxf"},  // a point in the eighth place ends the base
      {"abcdefgh.x", "abcdefgh.dxf"},
      {".dxf      ", ".dxf"},  // a leading point: empty base
      {"-         ", "-.dxf"},
      {"x         ", "x.dxf"},
      {"a!b$c+d-ef", "a!b$c+d-.dxf"},  // no character test of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameFromEntry(c.entry), c.name) << "entry '" << c.entry << "'";
  }
}

TEST(FileNames, OutputVerdicts) {
  struct Case {
    const char* name;
    bool names_input_file;
    OutputVerdict verdict;
  } cases[] = {
      {"cube.dxf", false, OutputVerdict::kSameAsInput},
      {"out.dxf", true, OutputVerdict::kSameAsInput},  // a link to the input
      {"out.dxf", false, OutputVerdict::kTake},
      {"-a.dxf", false, OutputVerdict::kTake},  // two characters: not examined
      {"!!.dxf", false, OutputVerdict::kTake},
      {"a.dxf", false, OutputVerdict::kTake},
      {"0.dxf", false, OutputVerdict::kTake},
      {"z.dxf", false, OutputVerdict::kTake},
      {":.dxf", false, OutputVerdict::kTake},  // codes 58..64 and 91..96 lie in '0'..'z'
      {"@.dxf", false, OutputVerdict::kTake},
      {"_.dxf", false, OutputVerdict::kTake},
      {"-.dxf", false, OutputVerdict::kBadShortName},
      {"!.dxf", false, OutputVerdict::kBadShortName},
      {"$.dxf", false, OutputVerdict::kBadShortName},
      {"+.dxf", false, OutputVerdict::kBadShortName},
      {"/.dxf", false, OutputVerdict::kBadShortName},  // 47, just below '0'
      {".dxf", false, OutputVerdict::kBadShortName},   // empty base
      {"/fdn.dxf", false, OutputVerdict::kNotBareName},
      {"sub/out.dxf", false, OutputVerdict::kNotBareName},
      {"out/.dxf", false, OutputVerdict::kNotBareName},
      {"a\\b.dxf", false, OutputVerdict::kTake},  // a backslash is an ordinary character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeOutputName(c.name, "cube.dxf", c.names_input_file), c.verdict)
        << "name '" << c.name << "'";
  }
}

TEST(FileNames, SameFileByDeviceAndInode) {
  const std::string dir = testing::TempDir();
  const std::string input = dir + "obl_same_in.dxf";
  const std::string link = dir + "obl_same_ln.dxf";
  const std::string other = dir + "obl_same_ot.dxf";
  for (const std::string& path : {input, other}) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string symlink_path = dir + "obl_same_sy.dxf";
  std::remove(link.c_str());
  std::remove(symlink_path.c_str());
  ASSERT_EQ(::link(input.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(input.c_str(), symlink_path.c_str()), 0);
  const int fd = open(input.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(IsSameFile(fd, input));
  EXPECT_TRUE(IsSameFile(fd, link));
  EXPECT_TRUE(IsSameFile(fd, symlink_path));
  EXPECT_FALSE(IsSameFile(fd, other));
  EXPECT_FALSE(IsSameFile(fd, dir + "obl_same_missing.dxf"));
  close(fd);
  for (const std::string& path : {input, link, symlink_path, other}) std::remove(path.c_str());
}

}  // namespace
}  // namespace obl
