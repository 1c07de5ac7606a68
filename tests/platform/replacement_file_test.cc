#include "platform/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace obl {
namespace {

constexpr uid_t kNobody = 65534;

TEST(TemporaryNamePattern, FitsWheneverTheTargetsNameFits) {
  const struct {
    size_t base_size;
    long name_max;
    bool long_form;
  } cases[] = {
      {7, 255, true},    {243, 255, true}, {244, 255, false},
      {255, 255, false}, {2, 14, true},    {3, 14, false},
  };
  for (const auto& c : cases) {
    const std::string base(c.base_size, 'b');
    const std::string pattern = TemporaryNamePattern(base, c.name_max);
    SCOPED_TRACE(pattern);
    EXPECT_LE(static_cast<long>(pattern.size()), std::max(c.name_max, 11L));
    EXPECT_EQ(pattern, c.long_form ? "." + base + ".obl-XXXXXX" : ".obl-XXXXXX");
  }
}

class ReplacementFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "obl-replace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string At(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    std::ofstream(At(name), std::ios::binary) << text;
    chmod(At(name).c_str(), mode);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(At(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Resolves name and starts its replacement.
  RunError Start(const std::string& name, ReplacementFile* replacement, TextFile* file) const {
    OutputTarget target;
    RunError error = ResolveOutputTarget(At(name), &target);
    if (!error.ok()) return error;
    EXPECT_EQ(target.way, OutputWay::kReplace);
    return StartReplacement(target, name, replacement, file);
  }
  // Replaces name by text; the error of the first step that fails.
  RunError Replace(const std::string& name, const std::string& text) const {
    ReplacementFile replacement;
    TextFile file;
    RunError error = Start(name, &replacement, &file);
    if (error.ok()) error = WriteBytes(file, text.data(), text.size());
    if (!error.ok()) {
      AbandonReplacement(&replacement, &file);
      return error;
    }
    return FinishReplacement(&replacement, &file, true);
  }

  std::string dir_;
};

TEST_F(ReplacementFileTest, ReplacesWithANewFileAndLeavesNothingBeside) {
  Write("out.dxf", "old", 0640);
  ASSERT_EQ(link(At("out.dxf").c_str(), At("other-name.dxf").c_str()), 0);
  ASSERT_TRUE(Replace("out.dxf", "new").ok());
  EXPECT_EQ(Read("out.dxf"), "new");
  EXPECT_EQ(Read("other-name.dxf"), "old");  // a hard link keeps the old file
  EXPECT_EQ(Names(), (std::vector<std::string>{"other-name.dxf", "out.dxf"}));
  struct stat status {};
  ASSERT_EQ(stat(At("out.dxf").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_nlink, 1u);

  ASSERT_TRUE(Replace("new.dxf", "made").ok());
  EXPECT_EQ(Read("new.dxf"), "made");
}

TEST_F(ReplacementFileTest, KeepsThePermissionBitsButNotSetIdBits) {
  const mode_t old_mask = umask(027);
  const struct {
    mode_t before;  // 0: no earlier file
    mode_t after;
  } cases[] = {
      {0644, 0644},  {0600, 0600},  {0444, 0444}, {04755, 0755},
      {02750, 0750}, {06777, 0777}, {0, 0640},  // 0666 less the umask
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    if (c.before != 0) {
      Write("out.dxf", "old", c.before);
      if (geteuid() != 0 && (c.before & 0200) == 0) continue;  // only root may replace it
    }
    ASSERT_TRUE(Replace("out.dxf", "new").ok());
    struct stat status {};
    ASSERT_EQ(stat(At("out.dxf").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after);
    unlink(At("out.dxf").c_str());
  }
  umask(old_mask);
}

TEST_F(ReplacementFileTest, KeepsTheOwnerAndGroupWhenRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  Write("theirs.dxf", "old", 0664);
  ASSERT_EQ(chown(At("theirs.dxf").c_str(), kNobody, kNobody), 0);
  Write("mixed.dxf", "old", 0664);
  ASSERT_EQ(chown(At("mixed.dxf").c_str(), 0, kNobody), 0);
  for (const char* name : {"theirs.dxf", "mixed.dxf"}) {
    SCOPED_TRACE(name);
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(At(name).c_str(), &before), 0);
    ASSERT_TRUE(Replace(name, "new").ok());
    ASSERT_EQ(stat(At(name).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
  }
}

TEST_F(ReplacementFileTest, NamesOfAllLengthsThatFitWork) {
  for (size_t size : {1, 243, 244, 255}) {
    const std::string name(size, 'n');
    SCOPED_TRACE(size);
    Write(name, "old");
    ASSERT_TRUE(Replace(name, "new").ok());
    EXPECT_EQ(Read(name), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{name});
    unlink(At(name).c_str());
  }
}

TEST_F(ReplacementFileTest, AbandonedOrRemovedTemporaryLeavesTheTargetAlone) {
  Write("out.dxf", "old");
  for (bool by_signal_handler : {false, true}) {
    SCOPED_TRACE(by_signal_handler);
    ReplacementFile replacement;
    TextFile file;
    ASSERT_TRUE(Start("out.dxf", &replacement, &file).ok());
    ASSERT_TRUE(WriteBytes(file, "new", 3).ok());
    EXPECT_EQ(Names().size(), 2u) << "the temporary file is beside the target";
    if (by_signal_handler) {
      RemovePendingReplacement();
      EXPECT_EQ(Names(), std::vector<std::string>{"out.dxf"});
    }
    AbandonReplacement(&replacement, &file);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.dxf"});
    EXPECT_EQ(Read("out.dxf"), "old");
    EXPECT_EQ(file.fd, -1);
  }
}

TEST_F(ReplacementFileTest, AFailedRenameRemovesTheTemporaryFile) {
  ReplacementFile replacement;
  TextFile file;
  ASSERT_TRUE(Start("out.dxf", &replacement, &file).ok());
  // Something else took the name meanwhile, and a file cannot replace it.
  ASSERT_EQ(mkdir(At("out.dxf").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(At("out.dxf/inside").c_str(), 0755), 0);
  const RunError error = FinishReplacement(&replacement, &file, true);
  EXPECT_EQ(error.code, EISDIR);
  EXPECT_EQ(error.operation, Operation::kCreate);
  EXPECT_EQ(error.file, "out.dxf");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.dxf"});
}

}  // namespace
}  // namespace obl
