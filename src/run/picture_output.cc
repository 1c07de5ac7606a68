/*
 * Turns the command line's format and page size into render settings, and sends a rendered scene
 * to its output. RenderScene's bytes pass through AppendPictureBytes into an OutputBuffer over a
 * TextFile. That file is either a replacement, which takes the output's name at the end, or the
 * output itself.
 */
#include "run/picture_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/output_target.h"
#include "platform/replacement_file.h"
#include "platform/text_file.h"
#include "run/picture_name.h"

namespace obl {
namespace {

// Hands the buffer's own error back to RenderScene when Append fails.
RunError AppendPictureBytes(void* context, const unsigned char* data, size_t size) {
  auto* out = static_cast<OutputBuffer*>(context);
  if (!Append(*out, reinterpret_cast<const char*>(data), size)) return out->error;
  return {};
}

// Five digits at most keep value within 99999, so it cannot overflow before the range check. Signs
// and blanks are refused, leading zeros are not: "00800" is 800.
bool ParseSide(const std::string& text, int* side) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxPageSide) return false;
  *side = value;
  return true;
}

}  // namespace

bool ChoosePictureFormat(const std::string& text, const std::string& output,
                         PictureFormat* format) {
  // A given text decides alone: "svg" becomes ".svg", and output's ending is then not looked at.
  switch (PictureNameEnding(text.empty() ? output : "." + text)) {
    case PictureEnding::kPng:
      *format = PictureFormat::kPng;
      return true;
    case PictureEnding::kSvg:
      *format = PictureFormat::kSvg;
      return true;
    case PictureEnding::kPdf:
      *format = PictureFormat::kPdf;
      return true;
    case PictureEnding::kNone:
      break;
  }
  return false;
}

// W alone leaves height 0. "800x600" splits at index 3; "800x" fails on its empty second half and
// "1x2x3" on the second x. A refused text leaves page as it was.
bool ParsePageSize(const std::string& text, PageRequest* page) {
  const size_t x = text.find('x');
  int width = 0, height = 0;
  if (x == std::string::npos) {
    if (!ParseSide(text, &width)) return false;
  } else if (!ParseSide(text.substr(0, x), &width) || !ParseSide(text.substr(x + 1), &height)) {
    return false;
  }
  page->width = width;
  page->height = height;
  return true;
}

RunError WritePicture(SceneStore& store, const RenderOptions& options, const std::string& output,
                      bool sync, RenderStats* stats) {
  OutputTarget target;
  RunError error;
  if (output == "-") {
    target.path.assign(1, '-');  // g++ 12 warns falsely on assigning the literal
  } else {
    error = ResolveOutputTarget(output, &target);
    if (!error.ok()) return error;
  }
  const bool replace = target.way == OutputWay::kReplace;
  if (replace) {
    error = CheckOutputReplaceable(output, target);
    if (!error.ok()) return error;
  }
  TextFile file;
  ReplacementFile replacement;
  error = replace ? StartReplacement(target, output, &replacement, &file)
                  : CreateTextFile(output, &file);
  if (!error.ok()) return error;
  OutputBuffer out;
  InitOutputBuffer(&out, &file);
  error = RenderScene(store, options, AppendPictureBytes, &out, stats);
  // The last bytes may still be in the buffer, so the picture counts as complete only after this
  // flush.
  if (error.ok() && !FlushOutput(out)) error = out.error;
  if (error.ok() && !out.error.ok()) error = out.error;
  if (!error.ok() && error.file.empty()) error.file = output;
  if (replace) {
    if (error.ok()) {
      error = FinishReplacement(&replacement, &file, sync);
    } else {
      AbandonReplacement(&replacement, &file);
    }
  } else {
    // The file is closed after a failure too, but the first error is the one returned.
    const RunError close_error = CloseTextFile(&file);
    if (error.ok()) error = close_error;
  }
  return error;
}

}  // namespace obl
