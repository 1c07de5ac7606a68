#include "dialogue/file_dialogue.h"

#include "console/console.h"
#include "console/keys.h"
#include "console/rejection.h"
#include "console/screen.h"
#include "console/tones.h"
#include "dialogue/file_check.h"
#include "dialogue/file_names.h"

namespace obl {
namespace {

std::string AskName(int row, const char* prompt) {
  GotoXY(1, row);
  ClearToEol();
  WriteText(prompt);
  return FileNameFromEntry(ReadFileNameField());
}

}  // namespace

RunError AskInputFile(std::string* name, TextFile* file) {
  SetBreakPlace("at the input file question");
  for (;;) {
    *name = AskName(5, "Input file name  (.DXF type): ");
    RunError error;
    const bool exists = IsBareName(*name) && FileExists(*name, &error);
    if (!error.ok()) return error;
    if (exists) break;
    SayRejected(DescribeInputRefusal(*name));
    PlaySignal(SignalKind::kReject);
  }
  PlaySignal(SignalKind::kAccept);
  return OpenTextFileForReading(*name, file);
}

RunError AskOutputFile(const std::string& input_name, const TextFile& input, std::string* name,
                       TextFile* file) {
  SetBreakPlace("at the output file question");
  for (;;) {
    *name = AskName(6, "Output file name (.DXF type): ");
    const OutputVerdict verdict = JudgeOutputName(*name, input_name, IsSameFile(input.fd, *name));
    if (verdict == OutputVerdict::kTake) break;
    SayRejected(DescribeOutputRefusal(verdict, *name));
    PlaySignal(SignalKind::kReject);
  }
  PlaySignal(SignalKind::kAccept);
  return CreateTextFileKeepingContent(*name, file);
}

}  // namespace obl
