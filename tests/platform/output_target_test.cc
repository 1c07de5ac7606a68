#include "platform/output_target.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace obl {
namespace {

constexpr uid_t kNobody = 65534;

class OutputTargetTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "obl-target-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    // Folders a test made read-only would keep their files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (!entry.is_symlink() && entry.is_directory()) chmod(entry.path().c_str(), 0755);
    }
    std::filesystem::remove_all(dir_);
  }

  std::string At(const std::string& relative) const { return dir_ + "/" + relative; }
  void MakeFile(const std::string& relative, mode_t mode = 0644) const {
    const int fd = open(At(relative).c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0) << relative;
    fchmod(fd, mode);
    close(fd);
  }
  void MakeFolder(const std::string& relative, mode_t mode = 0755) const {
    ASSERT_EQ(mkdir(At(relative).c_str(), mode), 0) << relative;
    chmod(At(relative).c_str(), mode);
  }
  void MakeLink(const std::string& relative, const std::string& leads_to) const {
    ASSERT_EQ(symlink(leads_to.c_str(), At(relative).c_str()), 0) << relative;
  }
  static std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? real : "(missing) " + path;
  }

  std::string dir_;
};

TEST_F(OutputTargetTest, FollowsLinksToTheFileTheyLeadTo) {
  MakeFile("file.dxf");
  MakeFolder("sub");
  MakeFile("sub/real.dxf");
  MakeLink("link.dxf", "sub/real.dxf");
  MakeLink("chain.dxf", "link.dxf");
  MakeLink("sub/up.dxf", "../file.dxf");
  MakeLink("absolute.dxf", At("file.dxf"));
  MakeLink("dangling.dxf", "sub/made.dxf");
  MakeLink("to-null.dxf", "/dev/null");
  MakeLink("to-stdout.dxf", "/proc/self/fd/1");
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    OutputWay way;
    const char* folder;  // for kReplace, where the file is to be
    const char* base;
    bool exists;
  } cases[] = {
      {"new.dxf", OutputWay::kReplace, "", "new.dxf", false},
      {"file.dxf", OutputWay::kReplace, "", "file.dxf", true},
      {"link.dxf", OutputWay::kReplace, "sub", "real.dxf", true},
      {"chain.dxf", OutputWay::kReplace, "sub", "real.dxf", true},
      {"sub/up.dxf", OutputWay::kReplace, "", "file.dxf", true},
      {"absolute.dxf", OutputWay::kReplace, "", "file.dxf", true},
      {"dangling.dxf", OutputWay::kReplace, "sub", "made.dxf", false},
      {"to-null.dxf", OutputWay::kDirect, nullptr, nullptr, true},
      {"to-stdout.dxf", OutputWay::kDirect, nullptr, nullptr, true},
      {"fifo", OutputWay::kDirect, nullptr, nullptr, true},
      {"sub", OutputWay::kDirect, nullptr, nullptr, true},
      {"new/", OutputWay::kDirect, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputTarget target;
    ASSERT_TRUE(ResolveOutputTarget(At(c.name), &target).ok());
    EXPECT_EQ(target.way, c.way);
    EXPECT_EQ(target.exists, c.exists);
    if (c.way == OutputWay::kReplace) {
      EXPECT_EQ(RealPath(target.folder), RealPath(At(c.folder)));
      EXPECT_EQ(target.base, c.base);
      EXPECT_EQ(target.path, target.folder + "/" + target.base);
      if (c.exists) {
        EXPECT_TRUE(S_ISREG(target.status.st_mode));
      }
    } else {
      EXPECT_EQ(target.path, At(c.name));
    }
  }
  // A bare name stays in the working folder.
  OutputTarget bare;
  ASSERT_TRUE(ResolveOutputTarget("obl-no-such-file.dxf", &bare).ok());
  EXPECT_EQ(bare.folder, ".");
  EXPECT_EQ(bare.base, "obl-no-such-file.dxf");
}

TEST_F(OutputTargetTest, NamesOfOneFileHaveOneIdentity) {
  MakeFile("file.dxf");
  MakeFile("other.dxf");
  MakeFolder("sub");
  MakeLink("link.png", "file.dxf");
  MakeLink("sub/up.png", "../file.dxf");
  ASSERT_EQ(link(At("file.dxf").c_str(), At("hard.dxf").c_str()), 0);
  MakeLink("dangling.png", "sub/made.png");
  MakeLink("sub-link", "sub");
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"file.dxf", "link.png", true},
      {"file.dxf", "sub/up.png", true},
      {"file.dxf", "hard.dxf", true},
      {"file.dxf", "other.dxf", false},
      {"./new.png", "new.png", true},  // neither there yet
      {"sub/../new.png", "new.png", true},
      {"sub-link/new.png", "sub/new.png", true},
      {"sub/new.png", "new.png", false},
      {"dangling.png", "sub/made.png", true},
      {"dangling.png", "made.png", false},
      {"fifo", "fifo", false},  // not a regular file: never the same
      {"new/", "new/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(SameFile(NameIdentity(At(c.a)), NameIdentity(At(c.b))), c.same);
  }
  // An open file, such as standard input, against a name.
  struct stat status {};
  ASSERT_EQ(stat(At("hard.dxf").c_str(), &status), 0);
  EXPECT_TRUE(SameFile(OpenFileIdentity(status), NameIdentity(At("link.png"))));
  EXPECT_FALSE(SameFile(OpenFileIdentity(status), NameIdentity(At("new.png"))));
}

TEST_F(OutputTargetTest, NamesThatCannotBeResolvedGiveTheSystemsError) {
  MakeFile("file.dxf");
  MakeLink("loop.dxf", "loop.dxf");
  MakeLink("ping.dxf", "pong.dxf");
  MakeLink("pong.dxf", "ping.dxf");
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"loop.dxf", ELOOP},
      {"ping.dxf", ELOOP},
      {"file.dxf/x.dxf", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputTarget target;
    const RunError error = ResolveOutputTarget(At(c.name), &target);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.operation, Operation::kCreate);
    EXPECT_EQ(error.file, At(c.name));
  }
  // A chain as long as the limit is followed, one link more is not.
  MakeLink("hop0", "file.dxf");
  for (int i = 1; i <= kMaxOutputLinks; ++i) {
    MakeLink("hop" + std::to_string(i), "hop" + std::to_string(i - 1));
  }
  OutputTarget target;
  EXPECT_TRUE(ResolveOutputTarget(At("hop" + std::to_string(kMaxOutputLinks - 1)), &target).ok());
  EXPECT_EQ(ResolveOutputTarget(At("hop" + std::to_string(kMaxOutputLinks)), &target).code, ELOOP);
}

// A link that another user left in /tmp must not send root's output where
// that user wants it.
TEST_F(OutputTargetTest, LinksOfOtherUsersInStickyFoldersAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  MakeFile("file.dxf");
  MakeFolder("sticky", 01777);
  MakeFolder("theirs", 01777);
  ASSERT_EQ(chown(At("theirs").c_str(), kNobody, kNobody), 0);
  MakeFolder("open", 0777);
  const struct {
    const char* link;
    uid_t owner;
    bool followed;
  } cases[] = {
      {"sticky/nobody.dxf", kNobody, false},
      {"sticky/root.dxf", 0, true},
      {"theirs/nobody.dxf", kNobody, true},  // the folder's owner
      {"open/nobody.dxf", kNobody, true},    // not sticky
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    MakeLink(c.link, At("file.dxf"));
    ASSERT_EQ(lchown(At(c.link).c_str(), c.owner, c.owner), 0);
    OutputTarget target;
    const RunError error = ResolveOutputTarget(At(c.link), &target);
    EXPECT_EQ(error.code, c.followed ? 0 : EACCES);
    if (c.followed) {
      EXPECT_EQ(RealPath(target.path), RealPath(At("file.dxf")));
    }
  }
}

// Resolves and checks name as a user who is not root: nobody when the tests
// run as root, else the user running them. Returns the error code.
int CheckAsUser(const std::string& name) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
         setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(255);
    }
    OutputTarget target;
    RunError error = ResolveOutputTarget(name, &target);
    if (error.ok()) error = CheckOutputReplaceable(name, target);
    _exit(error.code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OutputTargetTest, RefusesWhatAPlainRedirectionCouldNotWrite) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? kNobody : geteuid();
  const auto own = [&](const std::string& relative) {
    if (root) {
      ASSERT_EQ(lchown(At(relative).c_str(), user, user), 0);
    }
  };
  MakeFolder("mine");
  own("mine");
  MakeFile("mine/own.dxf");
  own("mine/own.dxf");
  MakeFile("mine/readonly.dxf", 0444);
  own("mine/readonly.dxf");
  MakeFolder("ro");
  MakeFile("ro/own.dxf", 0666);
  own("ro/own.dxf");
  own("ro");
  chmod(At("ro").c_str(), 0555);
  MakeFolder("sticky", 01777);
  MakeFile("sticky/own.dxf");
  own("sticky/own.dxf");
  MakeFile("sticky/theirs.dxf", 0666);
  MakeFolder("open", 0777);
  MakeFile("open/theirs.dxf", 0666);
  const struct {
    const char* name;
    int code;
    bool needs_root;  // to make a file of another user
  } cases[] = {
      {"mine/new.dxf", 0, false},
      {"mine/own.dxf", 0, false},
      {"mine/readonly.dxf", EACCES, false},
      {"ro/own.dxf", EACCES, false},  // writable, but its folder is not
      {"ro/new.dxf", EACCES, false},
      {"sticky/own.dxf", 0, false},
      {"sticky/theirs.dxf", EACCES, true},
      {"open/theirs.dxf", 0, true},
      {"nowhere/new.dxf", ENOENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    EXPECT_EQ(CheckAsUser(At(c.name)), c.code);
  }
  if (root) {  // a plain ">" of root writes a read-only file
    OutputTarget target;
    ASSERT_TRUE(ResolveOutputTarget(At("mine/readonly.dxf"), &target).ok());
    EXPECT_TRUE(CheckOutputReplaceable(At("mine/readonly.dxf"), target).ok());
  }
}

}  // namespace
}  // namespace obl
