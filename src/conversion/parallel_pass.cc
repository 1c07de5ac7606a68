#include "conversion/parallel_pass.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "conversion/group_lines.h"
#include "conversion/output_room.h"
#include "platform/input_wait.h"

namespace obl {
namespace {

// Under malloc's mmap threshold: a chunk's buffer comes and goes cheaply.
constexpr size_t kWorkerOutputBytes = 64 << 10;
constexpr size_t kPipeBytes = 1 << 20;  // the default limit for users (pipe-max-size)
// Of a pipe, read before any thread starts: a pipe's usual capacity. Nothing
// converts while it is read, and the threads' start no longer overlaps the
// reading: half a megabyte cost a large drawing 2 to 5 ms.
constexpr uint64_t kReadAheadBytes = 64 << 10;
// A pipe's writer quiet for this long has what it sent handed on, so that a
// writer that stalls (or keeps the pipe open to the end) does not hold back
// an error in it, nor the output before it.
constexpr int kQuietMs = 10;

// Refused (a user's pipes are limited in all): no matter.
void WidenPipe(int fd) { (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeBytes)); }

int Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int ThreadsOf(const ParallelOptions& options) {
  return options.threads > 0 ? options.threads : Processors();
}

// The end of the line at p (its CR or LF), or null when it is not whole
// before end.
const char* LineEnd(const char* p, const char* end) {
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p < end ? p : nullptr;
}

// Whether a chunk may begin at p, after a line end: a group 0 code line,
// then a line that is no group code (an entity's name). A value line "0"
// (layer 0, a flag) is followed by a code line, so it is no place to cut.
bool IsCutLine(const char* p, const char* end) {
  const char* const code_end = LineEnd(p, end);
  if (code_end == nullptr || code_end - p > 16) return false;
  if (ParseGroupCode({p, static_cast<size_t>(code_end - p)}) != 0) return false;
  const char* name = code_end + 1;
  if (*code_end == '\r') {
    if (name == end) return false;
    name += *name == '\n';
  }
  const char* const name_end = LineEnd(name, end);
  if (name_end == nullptr) return false;
  return !ParseGroupCode({name, static_cast<size_t>(name_end - name)});
}

// Where to end a full chunk of size bytes: before a line IsCutLine takes
// (*at_entity), else after its last line end (a CR only when the byte after
// it is there and no LF), else (no line ends in it) at its end, which cuts
// a line: *open_end.
size_t FindCut(const char* data, size_t size, bool* open_end, bool* at_entity) {
  const char* const end = data + size;
  size_t last_end = 0;
  *open_end = false;
  *at_entity = false;
  for (size_t at = size; at > 0; --at) {
    const char c = data[at - 1];
    if (c != '\n' && (c != '\r' || at == size || data[at] == '\n')) continue;
    if (last_end == 0) last_end = at;
    if (at < size && IsCutLine(data + at, end)) {
      *at_entity = true;
      return at;
    }
  }
  if (last_end != 0) return last_end;
  *open_end = true;
  return size;
}

// A text converted on its own by ConvertDrawingPart.
struct PartResult {
  std::string output;
  RunError error;
  PassPart part;
  uint64_t lines = 0;  // lines read
  uint64_t points = 0;
  TroubleCounts trouble;
  bool entities_found = false;
  bool ends_with_eof = false;
  bool exhausted = false;  // the failure came at its last line: more text may change it
};

void AppendToString(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

// What a text ends with when the read after it failed: that failure, as
// the file gave it, the next time the reader wants more.
RunError ReadFailureAfter(void* context, char*, size_t, size_t* got) {
  *got = 0;
  return *static_cast<const RunError*>(context);
}

// Converts the size bytes of *bytes (with kBufferSlack bytes after them),
// which begin in `stage` at line line_base + 1, into *result, whose output
// keeps its room from the chunk before (fresh pages cost more than the
// copy). The buffer goes back into *bytes. The text ends the input, or,
// when read_error is a failure, the read after it failed so: a pass on
// one thread meets that failure where it wants more, before any fault
// that the text's end would make (a point left open, a line cut).
void ConvertText(std::unique_ptr<char[]>* bytes, size_t size, const std::string& name,
                 const ProjectionSetup& setup, PassStage stage,
                 const std::shared_ptr<const BlockSet>& blocks, bool first, uint64_t line_base,
                 const RunError& read_error, PartResult* out_result) {
  PartResult& result = *out_result;
  result.output.clear();
  result.error = {};
  TextFile source;
  source.name = name;
  RunError failure = read_error;
  if (!failure.ok()) {
    source.read_from = ReadFailureAfter;
    source.memory_context = &failure;
  }
  LineReader in;
  in.file = &source;
  // Wanting more, the reader moves what it holds to the front of its
  // buffer: it gets a copy then, so that the chunk keeps its bytes as read,
  // and one as large as a pass on one thread has, so that a line cut by
  // the failure is not taken for a line longer than the buffer (whose
  // pieces would be copied out before the failure).
  std::unique_ptr<char[]> kept;
  in.capacity = size;
  if (failure.ok()) {
    in.buffer = std::move(*bytes);
  } else {
    kept = std::move(*bytes);
    in.capacity = std::max(size, kDefaultBufferBytes);
    in.buffer = std::make_unique_for_overwrite<char[]>(in.capacity + kBufferSlack);
    std::memcpy(in.buffer.get(), kept.get(), size);
  }
  // Read, as far as the reader is concerned: a line's input offset
  // (LineOffset) is then its place in the text, not a count from below 0.
  in.end = in.bytes_read = size;
  in.file_done = failure.ok();
  in.line_number = line_base;
  TextFile sink;
  sink.name = name;
  sink.write_to = AppendToString;
  sink.memory_context = &result.output;
  result.output.reserve(size + size / 4);
  OutputBuffer out;
  InitOutputBuffer(&out, &sink, kWorkerOutputBytes);
  ConversionStats stats;
  result.part.stage = stage;
  result.part.blocks = blocks;
  result.error = ConvertDrawingPart(in, out, setup, &stats, first, &result.part);
  (void)FlushOutput(out);  // into memory: cannot fail
  result.exhausted = in.pos == in.end;
  result.lines = in.line_number - line_base;
  result.points = stats.points;
  result.trouble = stats.trouble;
  result.entities_found = stats.entities_found;
  result.ends_with_eof = stats.ends_with_eof;
  *bytes = kept ? std::move(kept) : std::move(in.buffer);
}

// The first bytes of an input whose size is not known (a pipe), read
// before any thread is started: a drawing that ends within them is
// converted on the calling thread, which starts sooner than the threads
// would. ReadFromAhead hands them on, then what the input gives after them.
struct ReadAhead {
  TextFile* input = nullptr;
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t at = 0;
  bool ended = false;  // the input ended within bytes: its end of file, a Ctrl-Z or error
  RunError error;      // the failure that ended it
};

// Reads up to limit bytes of the pipe input into *ahead, stopping early at
// its end, or when its writer has gone quiet after some bytes (the threads
// then take what comes next).
void FillReadAhead(TextFile& input, size_t limit, ReadAhead* ahead) {
  ahead->input = &input;
  ahead->bytes = std::make_unique_for_overwrite<char[]>(limit);
  while (ahead->size < limit) {
    if (ahead->size > 0 && WaitForInput(input.fd, Waker{}, kQuietMs) == InputReady::kQuiet) return;
    char* const at = ahead->bytes.get() + ahead->size;
    size_t got = 0;
    ahead->error = ReadBytes(input, at, limit - ahead->size, &got);
    ahead->size += got;
    if (!ahead->error.ok() || got == 0 || std::memchr(at, 26, got) != nullptr) {
      ahead->ended = true;
      return;
    }
  }
}

RunError ReadFromAhead(void* context, char* buffer, size_t capacity, size_t* got) {
  auto& ahead = *static_cast<ReadAhead*>(context);
  if (ahead.at < ahead.size) {
    *got = std::min(capacity, ahead.size - ahead.at);
    std::memcpy(buffer, ahead.bytes.get() + ahead.at, *got);
    ahead.at += *got;
    return {};
  }
  ahead.bytes.reset();  // handed on: the chunks hold their own copies
  *got = 0;
  if (ahead.ended) return ahead.error;
  return ReadBytes(*ahead.input, buffer, capacity, got);
}

struct Chunk {
  enum class State { kFree, kRead, kTaken, kConverted };
  State state = State::kFree;
  std::unique_ptr<char[]> bytes;  // chunk_bytes and kBufferSlack
  size_t size = 0;
  bool final = false;          // the input ends with it
  bool open_end = false;       // cut inside a line
  bool cut_at_entity = false;  // the next chunk begins with a group 0 code line
  RunError read_error;         // the read that ended the input failed
  uint64_t bytes_read = 0;
  // The worker's conversion, from the stage it took for granted.
  PassStage assumed = PassStage::kEntities;
  std::shared_ptr<const BlockSet> blocks;  // the header's blocks it took
  bool skipped = false;                    // taken while the single-threaded pass ran
  PartResult result;
};

struct Pass {
  TextFile* input = nullptr;
  // For a pipe: its descriptor, waited on before each read (-1: a regular
  // file or a text in memory, never waited on), the bytes read ahead of it,
  // which come first, and what ends the wait when the pass stops.
  int pipe_fd = -1;
  const ReadAhead* ahead = nullptr;
  Waker waker;
  const ProjectionSetup* setup = nullptr;
  size_t chunk_bytes = 0;
  std::vector<Chunk> ring;

  std::mutex mutex;
  // One for each kind of waiter: waking every thread at every step (one
  // variable for all) made 15 threads slower than 2.
  std::condition_variable slot_free;   // the reader's
  std::condition_variable chunk_read;  // the workers'
  std::condition_variable converted;   // the writer's
  uint64_t read_count = 0;             // chunks read
  uint64_t taken = 0;                  // chunks handed to workers
  uint64_t released = 0;               // chunks written and given back
  bool stop = false;
  bool sequential = false;     // the single-threaded pass reads the chunks
  std::exception_ptr failure;  // thrown in a thread (out of memory)
  std::atomic<int> guess{static_cast<int>(PassStage::kEntities)};
  // The header's blocks as last written, under mutex; the workers wait for
  // the first chunk to be written, so as not to convert the first ring of
  // chunks without them.
  std::shared_ptr<const BlockSet> blocks;
  bool first_written = false;
  std::atomic<uint64_t> bytes_read{0};

  Chunk& At(uint64_t n) { return ring[n % ring.size()]; }

  // REQUIRES: mutex held.
  void WakeAll() {
    slot_free.notify_all();
    chunk_read.notify_all();
    converted.notify_all();
  }

  void Fail(std::exception_ptr error) {
    std::lock_guard lock(mutex);
    if (!failure) failure = error;
    stop = true;
    WakeAll();
  }

  ~Pass() { CloseWaker(&waker); }

  // Whether a read of the input may have to wait for its writer.
  bool MayWait() const { return pipe_fd >= 0 && (ahead == nullptr || ahead->at >= ahead->size); }

  // Fills chunk n: the bytes left after the last cut, then what the input
  // gives, up to chunk_bytes, or less when a pipe's writer goes quiet.
  // False when the pass stopped while it waited.
  bool Fill(Chunk& chunk, std::string& left) {
    if (!chunk.bytes)
      chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk_bytes + kBufferSlack);
    char* const data = chunk.bytes.get();
    std::memcpy(data, left.data(), left.size());
    size_t size = left.size();
    const size_t carried = size;
    left.clear();
    chunk.final = chunk.open_end = false;
    chunk.read_error = {};
    while (size < chunk_bytes && !chunk.final) {
      if (MayWait()) {
        const InputReady ready = WaitForInput(pipe_fd, waker, size > carried ? kQuietMs : -1);
        if (ready == InputReady::kWoken) return false;
        if (ready == InputReady::kQuiet) break;
      }
      size_t got = 0;
      chunk.read_error = ReadBytes(*input, data + size, chunk_bytes - size, &got);
      if (!chunk.read_error.ok()) {
        // Every byte read before it stays: the chunk's conversion meets the
        // failure where a pass on one thread would (ConvertText).
        chunk.final = true;
        break;
      }
      if (const void* ctrl_z = std::memchr(data + size, 26, got)) {
        size = static_cast<size_t>(static_cast<const char*>(ctrl_z) - data);
        chunk.final = true;
        break;
      }
      size += got;
      bytes_read += got;
      if (got == 0) chunk.final = true;
    }
    chunk.cut_at_entity = false;
    if (!chunk.final) {
      const size_t cut = FindCut(data, size, &chunk.open_end, &chunk.cut_at_entity);
      left.assign(data + cut, size - cut);
      size = cut;
    }
    chunk.size = size;
    chunk.bytes_read = bytes_read;
    return true;
  }

  void ReadChunks() {
    std::string left;
    left.reserve(chunk_bytes);
    for (uint64_t n = 0;; ++n) {
      {
        std::unique_lock lock(mutex);
        slot_free.wait(lock, [&] { return stop || n - released < ring.size(); });
        if (stop) return;
      }
      Chunk& chunk = At(n);
      if (!Fill(chunk, left)) return;
      std::lock_guard lock(mutex);
      chunk.state = Chunk::State::kRead;
      ++read_count;
      chunk_read.notify_one();
      if (chunk.final) return;
    }
  }

  void ConvertChunks() {
    for (;;) {
      uint64_t n;
      bool skip;
      {
        std::unique_lock lock(mutex);
        chunk_read.wait(
            lock, [&] { return stop || (taken < read_count && (taken == 0 || first_written)); });
        if (stop) return;
        n = taken++;
        At(n).blocks = blocks;
        skip = sequential;
        At(n).state = Chunk::State::kTaken;
      }
      Chunk& chunk = At(n);
      chunk.skipped = skip;
      if (!skip) {
        chunk.assumed = n == 0 ? PassStage::kHeader : static_cast<PassStage>(guess.load());
        ConvertText(&chunk.bytes, chunk.size, input->name, *setup, chunk.assumed, chunk.blocks,
                    n == 0, 0, chunk.read_error, &chunk.result);
      }
      std::lock_guard lock(mutex);
      chunk.state = Chunk::State::kConverted;
      converted.notify_all();  // the writer, or the single-threaded pass's source
    }
  }

  // Waits for chunk n converted; false when the pass stops.
  bool AwaitConverted(uint64_t n) {
    std::unique_lock lock(mutex);
    converted.wait(lock, [&] { return failure || At(n).state == Chunk::State::kConverted; });
    return !failure;
  }

  void Release(uint64_t n) {
    std::lock_guard lock(mutex);
    At(n).state = Chunk::State::kFree;
    At(n).result.output.clear();
    ++released;
    slot_free.notify_one();
  }
};

}  // namespace

// Each thread takes the next body handed to it and runs it; the bodies of
// one pass are waited for by that pass (Threads).
struct KeptThreads {
  std::mutex mutex;
  std::condition_variable work;  // a body is waiting, or the threads end
  std::condition_variable done;  // a body has ended
  std::vector<std::function<void()>> waiting;
  uint64_t ended = 0;  // bodies run to their end
  int idle = 0;        // threads waiting for a body
  bool quit = false;
  std::vector<std::thread> threads;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work.wait(lock, [&] { return quit || !waiting.empty(); });
      --idle;
      if (waiting.empty()) return;
      std::function<void()> body = std::move(waiting.back());
      waiting.pop_back();
      lock.unlock();
      body();
      body = nullptr;
      lock.lock();
      ++ended;
      done.notify_all();
    }
  }
};

namespace {

void EndKeptThreads(KeptThreads* kept) {
  {
    std::lock_guard lock(kept->mutex);
    kept->quit = true;
    kept->work.notify_all();
  }
  for (std::thread& thread : kept->threads) thread.join();
  delete kept;
}

// Starts the threads (or hands the bodies to kept ones), and on leaving,
// however, stops and joins them (or waits for the bodies to end).
struct Threads {
  Pass& pass;
  std::vector<std::thread> threads;
  KeptThreads* kept = nullptr;
  uint64_t handed = 0;        // bodies handed to the kept threads
  uint64_t ended_before = 0;  // kept->ended when the first was handed
  int running = 0;            // threads started or bodies handed

  // Whether the kept threads can take `count` bodies at once: each body
  // waits for the others, so every one needs a thread of its own.
  bool CanKeep(const KeptThreads* threads_kept, int count) const {
    return threads_kept != nullptr && static_cast<int>(threads_kept->threads.size()) >= count;
  }

  // False when the system has no thread to give (a tight address space).
  // The threads block SIGINT, so that a break reaches the calling thread,
  // whose write into a pipe that nobody empties it cuts short as on one
  // thread.
  template <typename Body>
  bool Start(Body body) {
    if (kept != nullptr) {
      std::lock_guard lock(kept->mutex);
      if (handed == 0) ended_before = kept->ended;
      ++handed;
      ++running;
      kept->waiting.push_back([this, body] {
        try {
          body();
        } catch (...) {
          pass.Fail(std::current_exception());
        }
      });
      kept->work.notify_one();
      return true;
    }
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    bool started = true;
    try {
      threads.emplace_back([this, body] {
        try {
          body();
        } catch (...) {
          pass.Fail(std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    running += started;
    return started;
  }
  ~Threads() {
    {
      std::lock_guard lock(pass.mutex);
      pass.stop = true;
      pass.WakeAll();
    }
    SetWaker(pass.waker);  // the reader may wait for a pipe's writer
    for (std::thread& thread : threads) thread.join();
    if (kept != nullptr) {
      // Only this pass hands bodies to them meanwhile.
      std::unique_lock lock(kept->mutex);
      kept->done.wait(lock, [&] { return kept->ended - ended_before == handed; });
    }
  }
};

// The single-threaded pass's input once the chunks are given up: the bytes
// joined so far, then the chunks from `next` on, in order.
struct SequentialSource {
  Pass& pass;
  std::string carried;
  size_t carried_at = 0;
  uint64_t next = 0;
  size_t at = 0;  // in chunk next
  bool done = false;
  RunError error;
};

RunError ReadSequential(void* context, char* buffer, size_t capacity, size_t* got) {
  auto& source = *static_cast<SequentialSource*>(context);
  *got = 0;
  if (source.carried_at < source.carried.size()) {
    *got = std::min(capacity, source.carried.size() - source.carried_at);
    std::memcpy(buffer, source.carried.data() + source.carried_at, *got);
    source.carried_at += *got;
    return {};
  }
  while (!source.done) {
    if (!source.pass.AwaitConverted(source.next)) return {};
    Chunk& chunk = source.pass.At(source.next);
    if (source.at < chunk.size) {
      *got = std::min(capacity, chunk.size - source.at);
      std::memcpy(buffer, chunk.bytes.get() + source.at, *got);
      source.at += *got;
      return {};
    }
    source.done = chunk.final;
    source.error = chunk.read_error;
    source.pass.Release(source.next++);
    source.at = 0;
  }
  return source.error;
}

// After the single-threaded pass stopped at a boundary, the text it has
// not converted, for the chunks to go on with from chunk source.next: what
// the reader holds (less the LF of a CR LF it has seen half of), what is
// left of the joined bytes, then chunk source.next from *skip on. False
// when the chunks cannot take over here: the input's last chunk is read
// already, or what the reader has seen half of is all there is.
bool TakeBackRest(const LineReader& in, SequentialSource& source, std::string* carried,
                  size_t* skip) {
  if (source.done || in.in_long_line) return false;
  // Still in the joined bytes, the single-threaded pass has not waited for
  // that chunk yet.
  if (!source.pass.AwaitConverted(source.next)) return false;
  std::string text(in.buffer.get() + in.pos, in.end - in.pos);
  text.append(source.carried, source.carried_at);
  size_t at = source.at;
  const Chunk& next = source.pass.At(source.next);
  if (in.skip_lf) {
    if (!text.empty()) {
      if (text[0] == '\n') text.erase(0, 1);
    } else if (at < next.size) {
      at += next.bytes[at] == '\n';
    } else {
      return false;
    }
  }
  *carried = std::move(text);
  *skip = at;
  return true;
}

// The progress calls, in order: the single-threaded pass reports the bytes
// the reading thread has read, which runs ahead of the chunks written after
// it.
struct ProgressRelay {
  bool (*on_read)(void* context, uint64_t bytes_read);
  void* context;
  Pass* pass;
  uint64_t shown = 0;
};

bool Report(ProgressRelay& relay, uint64_t bytes_read) {
  relay.shown = std::max(relay.shown, bytes_read);
  return relay.on_read(relay.context, relay.shown);
}

bool RelayProgress(void* context, uint64_t) {
  auto& relay = *static_cast<ProgressRelay*>(context);
  return Report(relay, relay.pass->bytes_read.load());
}

RunError Interrupted(const TextFile& input) {
  return SystemError(Operation::kRead, input.name, EINTR, "cannot read");
}

// Sets *started to whether the threads could be had; when not, nothing was
// read.
RunError RunParallel(TextFile& input, int pipe_fd, const ReadAhead* ahead, TextFile& output,
                     const ProjectionSetup& setup, const ParallelOptions& options,
                     bool (*on_read)(void*, uint64_t), void* context, ConversionStats* stats,
                     bool* started) {
  Pass pass;
  pass.input = &input;
  pass.pipe_fd = pipe_fd;
  pass.ahead = ahead;
  if (pipe_fd >= 0) pass.waker = OpenWaker();
  pass.setup = &setup;
  pass.chunk_bytes = std::max<size_t>(options.chunk_bytes, 1);
  pass.ring.resize(static_cast<size_t>(ChunksInFlight(options)));
  Threads threads{pass, {}};
  if (threads.CanKeep(options.kept_threads, ThreadsOf(options) + 1)) {
    threads.kept = options.kept_threads;
  }
  // The workers first: without the reader, nothing has been read yet.
  for (int i = 0; i < ThreadsOf(options); ++i) {
    if (!threads.Start([&] { pass.ConvertChunks(); })) break;
  }
  *started = threads.running > 0 && threads.Start([&] { pass.ReadChunks(); });
  if (!*started) return {};

  // Where the text not yet written begins: its stage, whether it begins
  // the drawing, its line; and the chunks' bytes joined since then.
  PassStage stage = PassStage::kHeader;
  bool at_start = true;
  uint64_t line_base = 0;
  std::shared_ptr<const BlockSet> blocks;
  std::string carried;
  int carried_chunks = 0;
  size_t skip = 0;  // where the text of the next chunk begins, after the single-threaded pass
  std::unique_ptr<char[]> joined;
  ParallelCounts counts;
  ProgressRelay progress{on_read, context, &pass};
  const auto write = [&](const std::string& text) {
    return text.empty() ? RunError{} : WriteBytes(output, text.data(), text.size());
  };
  const auto take = [&](const PartResult& result) {
    stats->points += result.points;
    JoinTrouble(&stats->trouble, result.trouble);
    stats->entities_found |= result.entities_found;
    // The drawing's end is seen by the text that holds its last line.
    if (result.lines > 0) stats->ends_with_eof = result.ends_with_eof;
    stats->lines = line_base + result.lines;
  };

  for (uint64_t n = 0;; ++n) {
    if (!pass.AwaitConverted(n)) std::rethrow_exception(pass.failure);
    Chunk& chunk = pass.At(n);
    PartResult own;
    const PartResult* result = &chunk.result;
    const bool as_taken = carried.empty() && skip == 0 && !chunk.skipped &&
                          chunk.assumed == stage && chunk.blocks == blocks &&
                          chunk.result.error.ok();
    ++(as_taken ? counts.taken : counts.redone);
    if (!as_taken) {
      // Converted again from the last good boundary, with its true lines.
      carried.append(chunk.bytes.get() + skip, chunk.size - skip);
      ++carried_chunks;
      joined = std::make_unique_for_overwrite<char[]>(carried.size() + kBufferSlack);
      std::memcpy(joined.get(), carried.data(), carried.size());
      ConvertText(&joined, carried.size(), input.name, setup, stage, blocks, at_start, line_base,
                  chunk.read_error, &own);
      result = &own;
    }
    const bool ends = chunk.final || (!result->error.ok() && !result->exhausted);
    // In an entity section the notes begin afresh at a group 0 only; after
    // one, a group 0 code line starts the lines that open the next afresh.
    const PassStage ended_in = result->part.stage;
    const bool boundary =
        result->error.ok() && !chunk.open_end &&
        (ended_in == PassStage::kEntities        ? result->part.at_boundary && chunk.cut_at_entity
         : ended_in == PassStage::kAfterEntities ? result->part.at_boundary || chunk.cut_at_entity
                                                 : result->part.at_boundary);
    if (ends || boundary) {
      RunError error = write(result->output);
      take(*result);
      if (error.ok()) error = result->error;
      if (error.ok() && chunk.final) error = chunk.read_error;
      if (error.ok() && chunk.final && on_read != nullptr && !Report(progress, chunk.bytes_read)) {
        error = Interrupted(input);
      }
      if (!error.ok() || chunk.final) {
        if (options.counts != nullptr) *options.counts = counts;
        return error;
      }
      stage = result->part.stage;
      blocks = result->part.blocks;
      at_start = false;
      line_base = stats->lines;
      pass.guess.store(static_cast<int>(stage));
      carried.clear();
      carried_chunks = 0;
    } else if (as_taken) {
      carried.append(chunk.bytes.get(), chunk.size);
      ++carried_chunks;
    }
    skip = 0;
    const uint64_t read_so_far = chunk.bytes_read;
    {
      std::lock_guard lock(pass.mutex);
      pass.blocks = blocks;
      // Once: waking every worker at every chunk cost more than they gained.
      if (!pass.first_written) pass.chunk_read.notify_all();
      pass.first_written = true;
    }
    pass.Release(n);
    if (on_read != nullptr && !Report(progress, read_so_far)) return Interrupted(input);
    if (carried_chunks <= kMaxCarryChunks) continue;

    // No good boundary for a long way: on this thread, line by line, until
    // past the joined bytes that forced it, where the chunks take over
    // again: after a header (a large BLOCKS section), at its end; in an
    // entity section (a line longer than a chunk, a long entity), before
    // the first group 0 code line that begins after those bytes; after one
    // (a line longer than a chunk), so in the next entity section, if one
    // follows. Only past them: a stop before would meet the same stretch
    // again. The pass then stops at latest at the first chunk after them
    // that begins with an entity, so it reads about one chunk more than the
    // stretch; and the LineReader's buffer, the joined bytes and a chunk
    // are all that the chunks take over as one text.
    {
      std::lock_guard lock(pass.mutex);
      pass.sequential = true;
    }
    SequentialSource source{pass, std::move(carried), 0, n + 1, 0, false, {}};
    carried.clear();
    TextFile rest;
    rest.name = input.name;
    rest.read_from = ReadSequential;
    rest.memory_context = &source;
    LineReader in;
    InitLineReader(&in, &rest, options.buffer_bytes);
    in.line_number = line_base;
    if (on_read != nullptr) {
      in.on_read = RelayProgress;
      in.on_read_context = &progress;
    }
    OutputBuffer out;
    InitOutputBuffer(&out, &output, options.buffer_bytes);
    ConversionStats rest_stats;
    PassPart part;
    part.stage = stage;
    part.blocks = blocks;
    part.stop_after_header = stage == PassStage::kHeader;
    part.stop_from = source.carried.size();
    RunError error;
    bool first = at_start;
    bool resumed = false;
    for (;;) {
      error = ConvertDrawingPart(in, out, setup, &rest_stats, first, &part);
      first = false;
      if (!error.ok() || !part.stopped || pass.failure) break;
      resumed = TakeBackRest(in, source, &carried, &skip);
      if (resumed || pass.failure) break;
      // Not at this stop (the input's last chunk is read already, or a CR
      // whose LF may come is all there is): on from here, to the next.
      if (part.stop_after_header) {
        part.stop_after_header = false;
      } else {
        part.stop_from = PassPart::kNoStop;
      }
    }
    if (!FlushOutput(out) && error.ok()) error = out.error;
    if (pass.failure) std::rethrow_exception(pass.failure);
    PartResult rest_result;
    rest_result.points = rest_stats.points;
    rest_result.trouble = rest_stats.trouble;
    rest_result.entities_found = rest_stats.entities_found;
    rest_result.ends_with_eof = rest_stats.ends_with_eof;
    rest_result.lines = in.line_number - line_base;
    take(rest_result);
    stats->lines = in.line_number;
    counts.sequential += source.next - (n + 1);
    if (resumed && error.ok()) {
      line_base = in.line_number;
      stage = part.stage;
      blocks = part.blocks;
      at_start = false;
      carried_chunks = 0;
      pass.guess.store(static_cast<int>(stage));
      {
        std::unique_lock lock(pass.mutex);
        pass.sequential = false;
        pass.blocks = blocks;
        // The chunks after source.next that the workers passed over (or
        // converted without the header's blocks) go to them again, from
        // the first such on: converted here, they would keep this thread
        // from the writing for as many chunks as are in flight. A worker
        // that passes a chunk over marks it converted at once.
        pass.converted.wait(lock, [&] {
          if (pass.failure) return true;
          for (uint64_t m = source.next + 1; m < pass.taken; ++m) {
            if (pass.At(m).state != Chunk::State::kConverted) return false;
          }
          return true;
        });
        if (pass.failure) std::rethrow_exception(pass.failure);
        uint64_t from = source.next + 1;
        while (from < pass.taken && !pass.At(from).skipped && pass.At(from).blocks == blocks &&
               pass.At(from).assumed == stage) {
          ++from;
        }
        if (from < pass.taken) {
          for (uint64_t m = from; m < pass.taken; ++m) pass.At(m).state = Chunk::State::kRead;
          pass.taken = from;
          pass.chunk_read.notify_all();
        }
      }
      n = source.next - 1;  // the loop goes on at chunk source.next
      continue;
    }
    if (options.counts != nullptr) *options.counts = counts;
    return error;
  }
}

}  // namespace

std::unique_ptr<KeptThreads, void (*)(KeptThreads*)> KeepThreads(int count) {
  std::unique_ptr<KeptThreads, void (*)(KeptThreads*)> kept(new KeptThreads, EndKeptThreads);
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  for (int i = 0; i < count; ++i) kept->threads.emplace_back([k = kept.get()] { k->Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return kept;
}

int ChunksInFlight(const ParallelOptions& options) {
  if (options.chunks_in_flight > 0) return options.chunks_in_flight;
  const uint64_t chunk = std::max<size_t>(options.chunk_bytes, 1);
  // Room for each chunk's input and an output up to four times as large.
  const uint64_t fit = kDefaultMemoryBytes / (5 * chunk);
  return static_cast<int>(
      std::clamp<uint64_t>(std::min<uint64_t>(2ULL * ThreadsOf(options), fit), 2, 4096));
}

uint64_t ParallelMemoryBytes(const ParallelOptions& options) {
  return 5ULL * ChunksInFlight(options) * std::max<size_t>(options.chunk_bytes, 1);
}

RunError ConvertTextFilesParallel(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                                  const ParallelOptions& options,
                                  bool (*on_read)(void* context, uint64_t bytes_read),
                                  void* context, ConversionStats* stats) {
  ConversionStats local;
  if (stats == nullptr) stats = &local;
  *stats = {};
  struct stat status {};
  const bool described = input.read_from == nullptr && fstat(input.fd, &status) == 0;
  const bool regular = described && S_ISREG(status.st_mode);
  const bool small = regular && static_cast<uint64_t>(status.st_size) < options.min_parallel_bytes;
  // Typed at a terminal, a drawing gains nothing from threads, and each
  // line is answered as it comes.
  const bool typed = described && isatty(input.fd);
  if (ThreadsOf(options) <= 1 || small || typed) {
    return ConvertTextFiles(input, output, setup, on_read, context, stats);
  }
  // Into a pipe, 64 KiB at a time, the writer and the reader on the other
  // side waited on each other (with every core busy, for their turn too);
  // a larger pipe takes a chunk's output at once.
  struct stat output_status {};
  if (output.write_to == nullptr && fstat(output.fd, &output_status) == 0 &&
      S_ISFIFO(output_status.st_mode)) {
    WidenPipe(output.fd);
  }
  // The one writing thread bounds the pass: room for the output set aside
  // at once spares it the file system's allocation on the way. The
  // generated drawing's output is 1.25 times its input.
  std::optional<ScopedOutputRoom> room;
  if (output.write_to == nullptr && regular) {
    const off_t at = lseek(input.fd, 0, SEEK_CUR);
    const uint64_t left = at >= 0 && at < status.st_size ? status.st_size - at : 0;
    room.emplace(output.fd, left + left / 4);
  }
  // A pipe's size shows only as it is read: its first kReadAheadBytes are
  // read first, and a drawing that ends within them goes without threads,
  // as a small file does.
  TextFile* source = &input;
  ReadAhead ahead;
  TextFile ahead_file;
  const int pipe_fd = described && !regular ? input.fd : -1;
  const uint64_t ahead_limit = std::min<uint64_t>(options.min_parallel_bytes, kReadAheadBytes);
  if (pipe_fd >= 0 && ahead_limit > 0) {
    FillReadAhead(input, static_cast<size_t>(ahead_limit), &ahead);
    ahead_file.name = input.name;
    ahead_file.read_from = ReadFromAhead;
    ahead_file.memory_context = &ahead;
    source = &ahead_file;
    if (ahead.ended) return ConvertTextFiles(*source, output, setup, on_read, context, stats);
  }
  // So that the writer on the other side, too, hands on more at a time:
  // with cat feeding 256 MiB, 0.55 of the time (bench/docs).
  if (pipe_fd >= 0 && S_ISFIFO(status.st_mode)) WidenPipe(pipe_fd);
  bool started = false;
  RunError error = RunParallel(*source, pipe_fd, pipe_fd >= 0 ? &ahead : nullptr, output, setup,
                               options, on_read, context, stats, &started);
  if (started) {
    if (!error.ok()) stats->ends_with_eof = false;  // as on one thread
    return error;
  }
  return ConvertTextFiles(*source, output, setup, on_read, context, stats);
}

}  // namespace obl
