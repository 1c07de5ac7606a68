// The file-name dialogue: the input drawing's name on row 5, the output's on
// row 6. Each entry becomes a name by FileNameFromEntry (file_names.h); a
// refused name sounds the reject signal and its row is asked again, a taken
// one the accept signal.
#ifndef OBL_DIALOGUE_FILE_DIALOGUE_H_
#define OBL_DIALOGUE_FILE_DIALOGUE_H_

#include <string>

#include "platform/run_error.h"
#include "platform/text_file.h"

namespace obl {

// Asks until the bare name (no '/') of an existing, readable file is typed,
// then opens it into *file. A failed open (or a failed close inside the
// existence test) is returned as the error.
RunError AskInputFile(std::string* name, TextFile* file);

// Asks until an acceptable output name is typed (a bare name, not the
// input's name nor another name of the open input file, and not a
// one-character base outside '0'..'z'), then creates it into *file. An existing file keeps its
// content until the pass empties it, so a break during the options loses nothing. A failed create
// is returned as the error.
RunError AskOutputFile(const std::string& input_name, const TextFile& input, std::string* name,
                       TextFile* file);

}  // namespace obl

#endif  // OBL_DIALOGUE_FILE_DIALOGUE_H_
