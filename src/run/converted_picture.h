// obl-convert --render: the picture of the conversion's result, made in the
// same run from the output bytes as they are written, so the input is read
// once and the output is never read back.
//
// The picture is drawn by obl-render, the program beside the running
// obl-convert, started as a child: the output's writes are copied into a
// pipe on its standard input (TextFile::on_written), and a second pipe, its
// descriptor 3 (obl-render --commit-fd 3), carries one byte once the output
// is complete. Without that byte (a failed conversion, obl-convert killed)
// the child writes nothing and ends with status 0, so a half-converted
// drawing is never drawn as a whole one. The child gets SIGTERM when
// obl-convert ends, so even SIGKILL leaves no obl-render drawing on. obl-convert links no renderer,
// and a run without --render sets none of this up.
#ifndef OBL_RUN_CONVERTED_PICTURE_H_
#define OBL_RUN_CONVERTED_PICTURE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/run_error.h"
#include "platform/text_file.h"

namespace obl {

struct ConvertedPicture;

// Starts obl-render on picture_path (its format by its name) and hooks it to
// output's writes; output_name names the drawing in obl-render's messages.
// Without sync, obl-render gets --no-sync; max_entities, when given, is
// passed on as --max-entities.
RunError StartConvertedPicture(TextFile& output, const std::string& output_name,
                               const std::string& picture_path, bool sync,
                               std::optional<uint64_t> max_entities, ConvertedPicture** picture);

// Unhooks output and ends obl-render's input; call it when the conversion
// has written its last byte (or failed), before the output is finished.
void EndConvertedPictureInput(ConvertedPicture* picture, TextFile& output);

// With commit, tells obl-render to draw (call it only once the output is
// complete), else to abandon the picture; then waits for it and frees
// picture. *status is obl-render's exit status (it has told its own failure
// on standard error); the result is an error of obl-convert's own (the
// child's end by a signal, a failed wait), with *status 0.
RunError FinishConvertedPicture(ConvertedPicture* picture, bool commit, int* status);

}  // namespace obl

#endif  // OBL_RUN_CONVERTED_PICTURE_H_
