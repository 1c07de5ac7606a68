/*
 * Checks FileExists against real entries in a fresh temporary directory, which the fixture makes
 * the working directory so that bare names can be used. A folder counts as no file, and a missing
 * name is an answer, not an error.
 */
#include "dialogue/file_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace obl {
namespace {

class FileCheck : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "obl-check-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Must be read before the chdir, as TearDown needs it to find the way back.
    ASSERT_NE(getcwd(old_dir_, sizeof old_dir_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    Touch("cube.dxf");
    Touch("abcdefghijklmnopqrst");  // exactly 20 characters
    ASSERT_EQ(mkdir("folder.dxf", 0755), 0);
  }
  // The names are relative, so the entries go before the directory is left; rmdir then removes it
  // only because it is empty.
  void TearDown() override {
    unlink("cube.dxf");
    unlink("abcdefghijklmnopqrst");
    rmdir("folder.dxf");
    ASSERT_EQ(chdir(old_dir_), 0);
    rmdir(dir_.c_str());
  }
  static void Touch(const char* name) { close(open(name, O_CREAT | O_WRONLY, 0644)); }
  std::string dir_;
  char old_dir_[4096];
};

TEST_F(FileCheck, Answers) {
  struct Case {
    const char* name;
    bool exists;
  } cases[] = {
      {"", false},
      {"cube.dxf", true},
      {"missing.dxf", false},
      {"folder.dxf", false},
      {"abcdefghijklmnopqrst", true},
      {"abcdefghijklmnopqrstuvwxyz", true},  // cut to its first 20 characters
      {"abcdefghijklmnopqrs", false},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an error from one name can't show up under the next.
    RunError error;
    EXPECT_EQ(FileExists(c.name, &error), c.exists) << c.name;
    EXPECT_TRUE(error.ok()) << c.name;
  }
}

}  // namespace
}  // namespace obl
