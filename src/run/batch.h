// Many drawings with the same choices: obl-convert's batch mode. Each drawing
// is converted in a child process of its own by the same code as a single
// run, so every output is written atomically (one pending replacement per
// process) and is byte for byte what a single run makes. Up to `jobs`
// children run at once.
//
// A child's standard error goes to a pipe; the batch writes each child's
// lines (its one failure line) to standard error when the child ends, so
// lines of children never mix. On a terminal a progress line for the whole
// batch is kept on the last row of standard error and erased at the end.
#ifndef OBL_RUN_BATCH_H_
#define OBL_RUN_BATCH_H_

#include <functional>
#include <string>
#include <vector>

namespace obl {

struct BatchJob {
  std::string input;
  std::string output;
};

// Where each output goes: into `folder` under the input's last name, or
// beside the input with `suffix` put before its ".dxf" (any case; a name
// without it gets the suffix at its end). Exactly one of the two is set.
struct BatchNaming {
  std::string folder;
  std::string suffix;
};

// The output name of input under naming: "out/cube.dxf" for -o out,
// "a/cube-obl.dxf" for a/cube.dxf with --suffix -obl.
std::string BatchOutputName(const std::string& input, const BatchNaming& naming);

// The jobs for inputs, in their order. "" when every output is distinct
// and none is an input; else a message naming the two inputs that share an
// output, or the output that is an input. Outputs and inputs are compared
// as files (see FileIdentity: links followed, a file not there yet by its
// folder and name) and by their names.
std::string PlanBatch(const std::vector<std::string>& inputs, const BatchNaming& naming,
                      std::vector<BatchJob>* jobs);

// The number of processors this process may run on (at least 1).
int AvailableProcessors();

// jobs (1 to 1024) bounded by the open-file limit (RLIMIT_NOFILE's soft
// limit): the batch holds a pipe for each running child, and a child needs
// its own descriptors, so at most that limit less 16 children run at once
// (at least 1).
int BatchJobsWithin(int jobs);

struct BatchOptions {
  int jobs = 1;           // children at once, at least 1 (see BatchJobsWithin)
  bool progress = false;  // the progress line on standard error
};

// Runs convert(job) in a child for every job and returns the worst exit
// status: 0 when every child returned 0, else the highest status (a child
// ended by a signal counts as 128 + its number, with a line naming its
// input). convert's return value is the child's exit status (0..255).
// A fatal signal to the batch is passed on to the children, which remove
// their temporary files, and then ends the batch the same way; a batch
// ended by SIGKILL ends them by SIGTERM (EndWithParent).
int RunBatch(const std::vector<BatchJob>& jobs, const BatchOptions& options,
             const std::function<int(const BatchJob&)>& convert);

}  // namespace obl

#endif  // OBL_RUN_BATCH_H_
