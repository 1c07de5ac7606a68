// obl-convert --render: the picture of the conversion's result, made in the
// same run from the output bytes as they are written, so the input is read
// once and the output is never read back.
//
// A second thread reads the scene (scene_reader.h) from a pipe that the
// output's writes are copied into (TextFile::on_written); it drains the pipe
// to its end even after a failure, so the conversion never waits on it for
// long. A run without --render sets none of this up.
#ifndef OBL_RUN_CONVERTED_PICTURE_H_
#define OBL_RUN_CONVERTED_PICTURE_H_

#include <string>

#include "platform/run_error.h"
#include "platform/text_file.h"
#include "render/picture.h"

namespace obl {

struct ConvertedPicture;

// Starts the scene's reader and hooks it to output's writes; output_name
// names the drawing in the reader's messages.
RunError StartConvertedPicture(TextFile& output, const std::string& output_name,
                               ConvertedPicture** picture);

// Unhooks output, lets the reader finish, and draws the scene into
// picture_path (see WritePicture). Called also after a failed conversion, to
// stop the reader; then nothing is drawn and the result is ok. Frees picture.
RunError FinishConvertedPicture(ConvertedPicture* picture, TextFile& output, bool conversion_ok,
                                const RenderOptions& options, const std::string& picture_path,
                                bool sync);

}  // namespace obl

#endif  // OBL_RUN_CONVERTED_PICTURE_H_
