#include "run/run_sequence.h"

#include <sys/stat.h>

#include "console/screen.h"
#include "conversion/dxf_pass.h"
#include "conversion/parallel_pass.h"
#include "dialogue/file_dialogue.h"
#include "dialogue/option_dialogue.h"
#include "platform/terminal.h"
#include "platform/text_file.h"
#include "projection/setup.h"
#include "run/screens.h"

namespace obl {
namespace {

// The pass reads in large blocks; a Ctrl-C between two of them stops it.
// The pass then ends with EINTR, which RunConsoleProgram takes for the
// break.
bool NoBreakWhileReading(void*, uint64_t) { return !BreakPending(); }

// Until the run has finished, the output it made is removed again while it
// is empty: a break or an error before anything reached it leaves no new
// empty file (a fatal signal's handler does the same). A finished run, or
// an output that was there before, keeps the file.
struct UnfinishedOutput {
  TextFile* file;
  bool finished = false;
  ~UnfinishedOutput() {
    if (!finished) RemoveUnwrittenFile(file);
  }
  void Finish() {
    KeepCreatedFile(file);
    finished = true;
  }
};

// A large drawing goes on every core, as obl-convert's default does. A
// FIFO stays on this thread: its reader thread could wait for a writer
// that sends nothing, where a read on this thread ends at the break.
RunError ConvertFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                      ConversionStats* stats) {
  RunError error = EmptyTextFile(output);
  if (!error.ok()) return error;
  struct stat status {};
  ParallelOptions options;
  if (fstat(input.fd, &status) != 0 || !S_ISREG(status.st_mode)) options.threads = 1;
  return ConvertTextFilesParallel(input, output, setup, options, NoBreakWhileReading, nullptr,
                                  stats);
}

// The help screen stays as it is, so what the run did goes below it: the
// output and its count, and a drawing without the section, which is copied
// whole and easily taken for a conversion, one that the points' rewrite
// draws wrong, or one that may be cut short.
void NoteWhatWasWritten(const TextFile& input, const TextFile& output, const ConversionStats& stats,
                        const ProjectionSetup& setup, bool arcs_option) {
  AddSessionNote("obl: " + PrintableText(output.name) +
                 " written: " + std::to_string(stats.points) +
                 (stats.points == 1 ? " point" : " points") + " projected");
  if (!stats.entities_found) {
    AddSessionNote("obl: " + PrintableText(input.name) + ": " + kNoEntitiesWarning);
  }
  for (const std::string& trouble : DescribeTrouble(stats.trouble, setup, arcs_option)) {
    AddSessionNote("obl: " + PrintableText(input.name) + ": " + trouble);
  }
  if (stats.lines > 0 && !stats.ends_with_eof) {
    AddSessionNote("obl: " + PrintableText(input.name) + ": " + kNoEofWarning);
  }
}

RunError RunInteractive() {
  ShowTitle();
  std::string input_name, output_name;
  TextFile input, output;
  RunError error = AskInputFile(&input_name, &input);
  if (!error.ok()) return error;
  error = AskOutputFile(input_name, input, &output_name, &output);
  if (!error.ok()) return error;
  UnfinishedOutput unfinished{&output};
  const ProjectionChoices choices = AskProjectionOptions();
  const ProjectionSetup setup = BuildProjectionSetup(choices);
  ShowProgress();
  SetBreakPlace("during the conversion");
  ConversionStats stats;
  error = ConvertFiles(input, output, setup, &stats);
  if (!error.ok()) return error;
  error = CloseTextFile(&input);
  if (!error.ok()) return error;
  unfinished.Finish();
  error = CloseTextFile(&output);
  if (!error.ok()) return error;
  NoteWhatWasWritten(input, output, stats, setup, choices.arcs_present);
  SetBreakPlace("at the help screen");
  ClearScreen();
  ShowHelp();
  return {};
}

}  // namespace

RunError RunObl(const std::vector<std::string>& args) {
  if (args.empty()) return RunInteractive();
  if (args[0] == "?") {
    ShowHelp();
  } else {
    ClearScreen();
    WriteLine(kHintLine);
  }
  return {};
}

int RunOblProgram(const std::vector<std::string>& args, const ConsoleSetup& setup) {
  return RunConsoleProgram(setup, [&] { return RunObl(args); });
}

}  // namespace obl
