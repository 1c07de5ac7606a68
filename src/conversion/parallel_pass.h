// The conversion pass on several threads, with the output, the errors, the
// counts and the progress calls of the single-threaded pass (dxf_pass.h).
//
// One thread reads the input (a file or a pipe) in chunks, each cut just
// before a line that looks like the group 0 code line that begins an entity
// (a "0" line followed by a line that is no group code); the workers convert
// the chunks at once, each taking for granted that its chunk begins before a
// code line of the stage the chunks before it ended in; the calling thread
// writes the chunks' output in order, and takes a chunk's output only when
// the chunk before it really ended where the chunk begins (PassPart). When
// it did not, or a chunk failed, the chunks from the last good boundary on
// are converted again as one text, which gives the error with its true line;
// past kMaxCarryChunks chunks so joined the single-threaded pass reads on,
// through those chunks' bytes to the next place where the notes begin
// afresh: a header (a large BLOCKS section) to its end; in an entity
// section (a line longer than a chunk, no entity for a long way) to the
// first group 0 code line after them (PassPart::stop_from); after one (a
// line longer than a chunk) so in the next entity section, or to the end
// if none follows. From there the chunks take over again, beginning with
// what it had not used. A chunk that holds a Ctrl-Z ends the input there.
// From a pipe, a chunk goes as it is when the writer on the other side has
// been quiet for 10 ms, so that a writer that stalls does not hold back a
// fault in what it sent; the reader's wait ends with the pass. Input typed
// at a terminal is converted on one thread.
//
// Memory: chunks_in_flight chunks of input and their output, and a line
// buffer per worker; see ParallelMemoryBytes.
#ifndef OBL_CONVERSION_PARALLEL_PASS_H_
#define OBL_CONVERSION_PARALLEL_PASS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "conversion/dxf_pass.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

// How the chunks went (for tests and measurements): written as the
// workers converted them, converted again on the writing thread (joined
// to the chunks before), read by the single-threaded pass.
struct ParallelCounts {
  uint64_t taken = 0;
  uint64_t redone = 0;
  uint64_t sequential = 0;
};

// Threads kept from pass to pass, for a caller that runs many small passes
// (the fuzz target): a pass runs its reader and workers on them rather than
// on threads of its own, which cost more to start and end than such a pass
// takes. They block SIGINT, as a pass's own threads do.
struct KeptThreads;
// count threads, waiting for passes; ended and joined when the pointer goes.
[[nodiscard]] std::unique_ptr<KeptThreads, void (*)(KeptThreads*)> KeepThreads(int count);

struct ParallelOptions {
  int threads = 0;  // converting threads; 0: the processors; 1: the single-threaded pass
  size_t chunk_bytes = 512 << 10;
  int chunks_in_flight = 0;  // 0: from threads, within kDefaultMemoryBytes
  // A regular file shorter than this is converted on the calling thread:
  // threads would cost more than they gain. So is a pipe that ends within
  // its first 64 KiB (or within this, if less), read before any thread.
  uint64_t min_parallel_bytes = 16 << 20;
  ParallelCounts* counts = nullptr;  // if not null, set at the end of a pass on threads
  // If not null, the threads the pass runs on, when there are enough of
  // them for its workers and its reader; else it starts its own.
  KeptThreads* kept_threads = nullptr;
  // The line and output buffers of the single-threaded pass where it reads
  // on through a stretch (smaller for the fuzz target's small drawings,
  // whose megabyte buffers the sanitizer's allocator maps anew each time).
  size_t buffer_bytes = kDefaultBufferBytes;
};

// Chunks joined and converted again as one text before the single-threaded
// pass reads on: each join converts all of them again, and that pass gives
// the chunks back right after the stretch, so one is enough (with 4, a
// drawing with a 4 MiB stretch every 16 MiB took 1.5 times as long).
inline constexpr int kMaxCarryChunks = 1;
inline constexpr size_t kDefaultMemoryBytes = 64 << 20;

// The chunks read ahead and not yet written, for these options.
[[nodiscard]] int ChunksInFlight(const ParallelOptions& options);

// About how much memory the chunks in flight take at most (input and an
// output as large as the input).
[[nodiscard]] uint64_t ParallelMemoryBytes(const ParallelOptions& options);

// ConvertTextFiles (dxf_pass.h) on options.threads threads. on_read is
// called on the calling thread with the bytes read so far, after each chunk
// written. A read failure ends the pass after the chunks read before it.
[[nodiscard]] RunError ConvertTextFilesParallel(
    TextFile& input, TextFile& output, const ProjectionSetup& setup, const ParallelOptions& options,
    bool (*on_read)(void* context, uint64_t bytes_read) = nullptr, void* context = nullptr,
    ConversionStats* stats = nullptr);

}  // namespace obl

#endif  // OBL_CONVERSION_PARALLEL_PASS_H_
