// A scratch file: an unnamed file for data written once and read back once
// by the same run (the exploded entities, written before the header that
// must describe them). It has no name from the start, so no run, however it
// ends, leaves it behind.
#ifndef OBL_PLATFORM_SCRATCH_FILE_H_
#define OBL_PLATFORM_SCRATCH_FILE_H_

#include <string>

#include "platform/run_error.h"
#include "platform/text_file.h"

namespace obl {

// Opens a new scratch file for reading and writing in *file (fd owned), in
// the folder named by TMPDIR, or /tmp. Fails with the system's error number
// (kCreate, shown as "scratch file in FOLDER").
RunError CreateScratchFile(TextFile* file);

// Drops what out (writing to scratch, which it alone writes) took from
// its byte `size` on, so that the next byte goes there: the bytes still
// buffered, or the file cut back when they reached it already.
RunError TruncateScratchOutput(TextFile& scratch, OutputBuffer& out, uint64_t size);

// Everything written to scratch (through its own buffer, flushed) appended
// to out, in the same order.
RunError CopyScratchFile(TextFile& scratch, OutputBuffer& out);

}  // namespace obl

#endif  // OBL_PLATFORM_SCRATCH_FILE_H_
