/*
 * Checks batch conversion from planning to exit status: output names are derived from the inputs,
 * plans that would overwrite a file are refused, and jobs run in parallel child processes. The
 * planning tests need only names, or a scratch folder with links in it, and compare the refusal
 * text word for word. The running tests go through one helper that points standard error at a
 * temporary file while RunBatch works, so what children and batch print can be examined as one
 * string. Standard error and the open-file limit belong to the whole process, so whatever changes
 * them puts them back for the tests that follow.
 */
#include "run/batch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace obl {
namespace {

// A folder replaces the input's own directory, while an empty folder leaves the output beside its
// input. The suffix goes before the extension of the last path component only, so the dot in the
// directory "x.dxf" does not count.
TEST(Batch, OutputNames) {
  const struct {
    const char* input;
    BatchNaming naming;
    const char* output;
  } cases[] = {
      {"cube.dxf", {"out", ""}, "out/cube.dxf"},
      {"a/b/cube.dxf", {"out/", ""}, "out/cube.dxf"},
      {"a/b/cube.dxf", {"/", ""}, "/cube.dxf"},
      {"a/cube.dxf", {"", "-obl"}, "a/cube-obl.dxf"},
      {"a/CUBE.DXF", {"", "-obl"}, "a/CUBE-obl.DXF"},
      {"a/cube", {"", "-obl"}, "a/cube-obl"},
      // ".dxf" alone is a name without a stem, not an extension.
      {"a/.dxf", {"", "-obl"}, "a/.dxf-obl"},
      {"x.dxf/cube", {"", "_p"}, "x.dxf/cube_p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BatchOutputName(c.input, c.naming), c.output) << c.input;
  }
}

TEST(Batch, TwoInputsOfOneOutputAreRefused) {
  std::vector<BatchJob> jobs;
  EXPECT_EQ(PlanBatch({"a/x.dxf", "b/y.dxf"}, {"out", ""}, &jobs), "");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].output, "out/y.dxf");
  // The clashing inputs are first and third, so comparing neighbours alone would not find them.
  EXPECT_EQ(PlanBatch({"a/x.dxf", "b/y.dxf", "c/x.dxf"}, {"out", ""}, &jobs),
            "a/x.dxf and c/x.dxf would both be written to out/x.dxf");
  // The same file named twice would be two writers of one output.
  EXPECT_NE(PlanBatch({"x.dxf", "x.dxf"}, {"", "-p"}, &jobs), "");
}

TEST(Batch, AnOutputThatIsAnInputIsRefused) {
  // mkdtemp overwrites the six X's in place, which is why it gets the string's own writable
  // buffer.
  std::string dir = testing::TempDir() + "obl-plan-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const auto at = [&](const std::string& name) { return dir + "/" + name; };
  for (const char* name : {"a.dxf", "b.dxf", "a-obl.dxf"}) {
    std::FILE* f = std::fopen(at(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("good").c_str(), 0755), 0);
  // A relative link target is resolved from the link's own folder, so out/b.dxf leads to b.dxf one
  // level up.
  ASSERT_EQ(symlink("../b.dxf", at("out/b.dxf").c_str()), 0);
  ASSERT_EQ(link(at("a.dxf").c_str(), at("c.dxf").c_str()), 0);
  ASSERT_EQ(symlink("a.dxf", at("d-obl.dxf").c_str()), 0);
  // The target out/e.dxf does not exist, so this link dangles. Outputs out/e.dxf and out/f.dxf
  // would still end up as one file, which the p/e.dxf and q/f.dxf case expects to be noticed.
  ASSERT_EQ(symlink("e.dxf", at("out/f.dxf").c_str()), 0);
  const struct {
    std::vector<std::string> inputs;
    BatchNaming naming;
    std::string refused;  // "" for a plan
  } cases[] = {
      // A second run over *.dxf.
      {{at("a.dxf"), at("a-obl.dxf")},
       {"", "-obl"},
       "the output " + at("a-obl.dxf") + " of " + at("a.dxf") + " is the INPUT " + at("a-obl.dxf")},
      // The same, the second input not there yet: by its name.
      {{at("b.dxf"), at("b-obl.dxf")},
       {"", "-obl"},
       "the output " + at("b-obl.dxf") + " of " + at("b.dxf") + " is the INPUT " + at("b-obl.dxf")},
      // By another name of the folder: the same file.
      {{at("b.dxf"), at("out/../b-obl.dxf")},
       {"", "-obl"},
       "the output " + at("b-obl.dxf") + " of " + at("b.dxf") + " is the INPUT " +
           at("out/../b-obl.dxf")},
      // An output that is a link to an input, or a hard link of one.
      {{at("d.dxf"), at("a.dxf")},
       {"", "-obl"},
       "the output " + at("d-obl.dxf") + " of " + at("d.dxf") + " is the INPUT " + at("a.dxf")},
      {{at("b.dxf")},
       {at("out"), ""},
       "the output " + at("out/b.dxf") + " of " + at("b.dxf") + " is the INPUT " + at("b.dxf")},
      {{at("x/c.dxf"), at("a.dxf")},
       {dir, ""},
       "the output " + at("c.dxf") + " of " + at("x/c.dxf") + " is the INPUT " + at("a.dxf")},
      // -o DIR over the drawings already in DIR.
      {{at("a.dxf")},
       {dir, ""},
       "the output " + at("a.dxf") + " of " + at("a.dxf") + " is the INPUT " + at("a.dxf")},
      // Two outputs of one file through a link.
      {{at("p/e.dxf"), at("q/f.dxf")},
       {at("out"), ""},
       at("p/e.dxf") + " and " + at("q/f.dxf") + " would both be written to " + at("out/f.dxf")},
      {{at("a.dxf"), at("b.dxf")}, {"", "-obl"}, ""},
      {{at("a.dxf"), at("b.dxf")}, {at("good/"), ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs[0] + " " + c.naming.folder + c.naming.suffix);
    std::vector<BatchJob> jobs;
    EXPECT_EQ(PlanBatch(c.inputs, c.naming, &jobs), c.refused);
  }
  // Links are removed themselves, not followed.
  std::filesystem::remove_all(dir);
}

// Runs RunBatch with standard error sent to a file; returns what it wrote.
std::string BatchErrors(const std::vector<BatchJob>& jobs, int parallel,
                        const std::function<int(const BatchJob&)>& convert, int* status) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  // Redirecting the descriptor rather than the stream means child processes inherit the capture
  // too.
  dup2(fileno(capture), STDERR_FILENO);
  *status = RunBatch(jobs, BatchOptions{parallel, false}, convert);
  // Anything still buffered must go out before descriptor 2 is switched back, or it would miss the
  // capture.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its file offset with the stream, so after the writes it
  // stands at the end.
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  // The batch's handlers must not outlive it in the test process.
  for (int s : CatchableFatalSignals()) signal(s, SIG_DFL);
  return text;
}

// A child's open descriptors, those of /proc/self/fd but the listing's own.
int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;
}

// A child that inherited the pipes of those started before it would count more descriptors than
// the first, so equal counts show that none leak.
TEST(Batch, AChildHoldsNoneOfTheOthersPipes) {
  std::vector<BatchJob> jobs;
  for (int i = 0; i < 12; ++i) jobs.push_back({"in" + std::to_string(i), "out"});
  int status = -1;
  // Each child tells how many descriptors it has, then stays a while, so
  // that the later ones start while the earlier ones run.
  const std::string errors = BatchErrors(
      jobs, 12,
      [](const BatchJob&) {
        std::fprintf(stderr, "%d\n", OpenDescriptors());
        usleep(200 * 1000);
        return 0;
      },
      &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> counts;
  for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
    counts.push_back(errors.substr(at, end - at));
  }
  ASSERT_EQ(counts.size(), jobs.size()) << errors;
  for (const std::string& count : counts) EXPECT_EQ(count, counts[0]) << errors;
}

// The expected values follow the limit less 16, capped by the jobs asked for and never below 1: 64
// files give 48, 20 give 4, and 10 still give 1.
TEST(Batch, JobsAreBoundedByTheOpenFileLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const struct {
    rlim_t files;
    int jobs, within;
  } cases[] = {{64, 1024, 48}, {64, 8, 8}, {20, 100, 4}, {10, 100, 1}, {1024, 1024, 1008}};
  for (const auto& c : cases) {
    if (c.files > saved.rlim_max) continue;
    // Only the soft limit changes. An unprivileged process cannot raise a lowered hard limit
    // again, so restoring it at the end would fail.
    rlimit files = saved;
    files.rlim_cur = c.files;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    EXPECT_EQ(BatchJobsWithin(c.jobs), c.within) << c.files << " " << c.jobs;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(Batch, StatusIsTheWorstAndEachChildsLinesComeWhole) {
  std::vector<BatchJob> jobs;
  for (const char* name : {"ok1", "fail106", "ok2", "fail13", "killed"}) {
    jobs.push_back({name, std::string(name) + ".out"});
  }
  // With five jobs this covers one at a time, fewer slots than jobs, and more slots than jobs.
  for (int parallel : {1, 3, 8}) {
    int status = -1;
    const std::string errors = BatchErrors(
        jobs, parallel,
        [](const BatchJob& job) {
          // SIGKILL cannot be caught, so the child prints nothing and the line about it has to
          // come from the batch.
          if (job.input == "killed") raise(SIGKILL);
          if (job.input.rfind("fail", 0) != 0) return 0;
          std::fprintf(stderr, "obl-convert: %s: ", job.input.c_str());
          std::fprintf(stderr, "one line in two writes\n");
          // The digits after "fail" are the exit status, so "fail106" returns 106.
          return std::stoi(job.input.substr(4));
        },
        &status);
    // 128 + 9 = 137 outranks the 106 and 13 of the failed jobs.
    EXPECT_EQ(status, 128 + SIGKILL) << parallel;
    for (const char* line : {"obl-convert: fail106: one line in two writes\n",
                             "obl-convert: fail13: one line in two writes\n",
                             "obl-convert: killed: ended by signal 9 (Killed)\n"}) {
      EXPECT_NE(errors.find(line), std::string::npos) << line << " in:\n" << errors;
    }
    // Two failures and one kill make three lines; successful jobs add none.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
  }
  int status = -1;
  BatchErrors(
      {jobs[0], jobs[1], jobs[3]}, 2,
      [](const BatchJob& job) { return job.input == "ok1" ? 0 : std::stoi(job.input.substr(4)); },
      &status);
  // The larger status wins although 13 belongs to the later job.
  EXPECT_EQ(status, 106);
  BatchErrors(
      {jobs[0], jobs[2]}, 2, [](const BatchJob&) { return 0; }, &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace obl
