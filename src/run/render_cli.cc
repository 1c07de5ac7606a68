/*
 * Turns obl-render's command line into a picture: the options are parsed, the whole drawing is
 * read into a SceneStore, and WritePicture draws that store into the output. RunRenderCommand goes
 * on to Render only when ParseOptions has not already settled the exit status. Given a commit
 * descriptor, Render takes the drawing from standard input and draws nothing until a byte on that
 * descriptor has confirmed it. Errors become exit statuses through UsageError and Fail, which
 * print one message and return the status for the caller to hand on.
 */
#include "run/render_cli.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "numbers/number_text.h"
#include "platform/process.h"
#include "platform/replacement_file.h"
#include "platform/text_file.h"
#include "render/scene_reader.h"
#include "run/convert_cli.h"
#include "run/picture_output.h"

namespace obl {
namespace {

// The defaults and limits here are plain text, repeated from values set elsewhere
// (kDefaultMaxEntities, the fields of RenderOptions), so a change there needs one here too.
// --commit-fd is left out because it is internal.
constexpr const char* kUsage =
    "Usage: obl-render [OPTIONS] DRAWING OUTPUT\n"
    "Draws the ASCII DXF DRAWING as seen from above (down the Z axis, X to the\n"
    "right, Y up) with hidden lines removed, into OUTPUT: a PNG, SVG or PDF file\n"
    "by its name's ending or --format. \"-\" is standard input or output.\n"
    "\n"
    "  --format png|svg|pdf  the picture's format (default: from OUTPUT's name)\n"
    "  --size W[xH]          the page in pixels (PNG) or points (SVG, PDF); W alone\n"
    "                        is the long side (default 1600)\n"
    "  --margin N            the empty border around the drawing (default 16)\n"
    "  --background COLOUR   white, black, #rrggbb or #rgb (default white)\n"
    "  --line-width W        the width of lines (default 1)\n"
    "  --faces               shade the seen faces lightly in their colour\n"
    "  --wireframe           draw every line, hidden or not\n"
    "  --stats               one line of figures on standard error at the end\n"
    "  --max-entities N      the most entities that the drawing's blocks may bring\n"
    "                        in all (default 100000000)\n"
    "  --no-sync             do not wait for a replaced OUTPUT to reach the disk\n"
    "  -h, --help            this text\n"
    "  -V, --version         the version\n"
    "\n"
    "Faces (3DFACE, SOLID, TRACE, polygon and polyface meshes) hide what lies\n"
    "behind them (smaller Z); lines, polylines, points, circles and arcs are hidden\n"
    "where a face is in front of them. Colours are the drawing's colour numbers;\n"
    "colour 7 is black on a light background, white on a dark one.\n";

// Render installs this before WritePicture can begin a replacement. The pending file has to go
// before the process ends itself by the signal, or an interrupted run would leave it behind.
void OnFatalSignal(int signal_number) {
  RemovePendingReplacement();
  DieOfSignal(signal_number);
}

// The status returned must not be negative, because ParseOptions passes it on and a negative
// result there means "go on".
int UsageError(const std::string& message) {
  std::fprintf(stderr, "obl-render: %s\nTry 'obl-render --help'.\n", message.c_str());
  return kExitUsage;
}

int Fail(const RunError& error) {
  std::fprintf(stderr, "obl-render: %s\n", DescribeRunError(error).c_str());
  return error.code;
}

// What ParseOptions hands to Render. A commit_fd of -1 marks an ordinary run; once parsing has
// succeeded, input and output are both non-empty.
struct Options {
  RenderOptions render;
  std::string format;
  bool stats = false;
  uint64_t max_entities = kDefaultMaxEntities;
  bool sync = true;
  // Internal, for obl-convert --render: the drawing comes on standard input
  // (input only names it), and is drawn only after a byte on this descriptor.
  int commit_fd = -1;
  std::string input, output;
};

// The comparison is made in long double, before the value is narrowed. A refused text leaves
// *value as it was.
bool ParseNumberIn(const std::string& text, double lo, double hi, double* value) {
  long double x = 0;
  if (!ParsePlainDecimal(text, &x) || x < lo || x > hi) return false;
  *value = static_cast<double>(x);
  return true;
}

// Returns -1 when the run is to go on, otherwise the exit status: 0 after the help or version
// text, kExitUsage after a mistake. Options are taken in order, so of a repeated one the last
// counts.
int ParseOptions(int argc, char** argv, Options* options) {
  // Starting at 1000 keeps these above every character code, so none can be mistaken for 'h', 'V'
  // or the '?' that getopt_long returns for an error.
  enum {
    kFormat = 1000,
    kSize,
    kMargin,
    kBackground,
    kLineWidth,
    kFaces,
    kWireframe,
    kStats,
    kNoSync,
    kCommitFd,
    kMaxEntities
  };
  static const option kLongOptions[] = {
      {"format", required_argument, nullptr, kFormat},
      {"size", required_argument, nullptr, kSize},
      {"margin", required_argument, nullptr, kMargin},
      {"background", required_argument, nullptr, kBackground},
      {"line-width", required_argument, nullptr, kLineWidth},
      {"faces", no_argument, nullptr, kFaces},
      {"wireframe", no_argument, nullptr, kWireframe},
      {"stats", no_argument, nullptr, kStats},
      {"no-sync", no_argument, nullptr, kNoSync},
      {"commit-fd", required_argument, nullptr, kCommitFd},
      {"max-entities", required_argument, nullptr, kMaxEntities},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt's own messages are turned off so that UsageError alone words the complaint; optind is
  // set so that the scan starts at the first argument.
  opterr = 0;
  optind = 1;
  for (;;) {
    // The leading "+" ends the options at the first operand. In "a.dxf --faces b.png" the word
    // --faces is therefore an operand, and the count of three is refused below.
    const int c = getopt_long(argc, argv, "+hV", kLongOptions, nullptr);
    if (c == -1) break;
    // This printable form serves the messages and most of the parsers; --max-entities and
    // --commit-fd parse optarg itself.
    const std::string value = PrintableText(optarg != nullptr ? optarg : "");
    switch (c) {
      case kFormat:
        if (value != "png" && value != "svg" && value != "pdf") {
          return UsageError("--format takes png, svg or pdf, not '" + value + "'");
        }
        options->format = value;
        break;
      case kSize:
        if (!ParsePageSize(value, &options->render.page)) {
          return UsageError("--size takes W or WxH, each 1 to 32767, not '" + value + "'");
        }
        break;
      case kMargin:
        if (!ParseNumberIn(value, 0, kMaxPageSide, &options->render.page.margin)) {
          return UsageError("--margin takes a number from 0 to 32767, not '" + value + "'");
        }
        break;
      case kBackground:
        if (!ParseColour(value, &options->render.background)) {
          return UsageError("--background takes white, black, #rrggbb or #rgb, not '" + value +
                            "'");
        }
        break;
      case kLineWidth:
        if (!ParseNumberIn(value, 0.01, 1000, &options->render.line_width)) {
          return UsageError("--line-width takes a number from 0.01 to 1000, not '" + value + "'");
        }
        break;
      case kFaces:
        options->render.fill_faces = true;
        break;
      case kWireframe:
        options->render.wireframe = true;
        break;
      case kStats:
        options->stats = true;
        break;
      case kNoSync:
        options->sync = false;
        break;
      case kMaxEntities:
        if (!ParseDecimalCount(optarg, &options->max_entities)) {
          return UsageError("--max-entities takes a whole number, not '" + value + "'");
        }
        break;
      case kCommitFd: {
        char* end = nullptr;
        errno = 0;
        const long fd = std::strtol(optarg, &end, 10);
        // Refuses an empty text, trailing characters ("3x" stops at the x), the three standard
        // descriptors and a number that is not open. The upper bound is tested before the cast, so
        // the number always fits an int when fcntl gets it.
        if (end == optarg || *end != '\0' || errno != 0 || fd <= STDERR_FILENO || fd > 1 << 20 ||
            fcntl(static_cast<int>(fd), F_GETFD) == -1) {
          return UsageError("--commit-fd takes an open descriptor above 2, not '" + value + "'");
        }
        options->commit_fd = static_cast<int>(fd);
        break;
      }
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case 'V':
        std::puts("obl-render 1.0");
        return 0;
      default:
        return UsageError("unknown option '" +
                          PrintableText(optopt != 0 ? std::string("-") + char(optopt)
                                                    : std::string(argv[optind - 1])) +
                          "'");
    }
  }
  // Tested first, so that both argv entries read below exist.
  if (argc - optind != 2) return UsageError("expected DRAWING and OUTPUT");
  if (argv[optind][0] == '\0' || argv[optind + 1][0] == '\0') {
    return UsageError("DRAWING and OUTPUT must not be empty");
  }
  options->input = argv[optind];
  options->output = argv[optind + 1];
  // --format wins over the name's ending. An output of "-" has no ending, so it needs --format.
  if (!ChoosePictureFormat(options->format, options->output, &options->render.format)) {
    return UsageError("the output " + PrintableText(options->output) +
                      " does not end in .png, .svg or .pdf: name the format with --format");
  }
  return -1;
}

// Seconds from an arbitrary start, good only for differences; the monotonic clock does not jump
// when the system time is set.
double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Reads what is left of the drawing's pipe, so that obl-convert, which
// writes it, never waits on a full pipe for a reader that has stopped.
void DrainInput(int fd) {
  char sink[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, sink, sizeof sink);
    // An interrupted read is tried again; any other error ends the draining just as the end of the
    // input does.
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// One byte on fd: the drawing read is whole. The end of fd without it (a
// failed conversion, obl-convert killed): it is not.
bool AwaitCommit(int fd) {
  char byte;
  ssize_t n;
  do {
    // Blocks until a byte comes or the last writing end is closed, when read returns 0. The byte's
    // value is not looked at.
    n = read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == 1;
}

int Render(const Options& options, const ClosedStandardDescriptors& closed) {
  const bool committed_input = options.commit_fd >= 0;
  // A standard stream marked as closed is reported as EBADF here, before any file is opened or
  // signal handler installed.
  if (options.output == "-" && closed.output) {
    return Fail(SystemError(Operation::kWrite, "-", EBADF, "cannot write"));
  }
  if ((options.input == "-" || committed_input) && closed.input) {
    return Fail(SystemError(Operation::kRead, "-", EBADF, "cannot read"));
  }
  CatchFatalSignals(OnFatalSignal);
  // With that signal ignored, a write beyond the file size limit fails with an error that can be
  // reported, instead of killing the process.
  IgnoreFileSizeSignal();
  const double start = Now();

  TextFile input;
  RunError error = OpenTextFileForReading(committed_input ? "-" : options.input, &input);
  if (!error.ok()) return Fail(error);
  struct stat input_stat {};
  // A directory can be opened for reading and would fail only at the first read. If fstat fails,
  // input_stat stays zero, and neither this test nor the next one matches.
  if (fstat(input.fd, &input_stat) == 0 && S_ISDIR(input_stat.st_mode)) {
    return Fail(SystemError(Operation::kOpen, options.input, EISDIR, "cannot read"));
  }
  // Device and inode are compared rather than names, so a link to the drawing is caught as well.
  // Only regular files count: a terminal or /dev/null may be both ends, and a drawing from a pipe
  // is never matched.
  struct stat output_stat {};
  if (options.output != "-" && stat(options.output.c_str(), &output_stat) == 0 &&
      output_stat.st_dev == input_stat.st_dev && output_stat.st_ino == input_stat.st_ino &&
      S_ISREG(input_stat.st_mode)) {
    return UsageError("the output " + PrintableText(options.output) + " is the drawing " +
                      PrintableText(options.input));
  }

  SceneStore store;
  error = OpenSceneStore(&store);
  if (!error.ok()) return Fail(error);
  LineReader reader;
  InitLineReader(&reader, &input);
  SceneReadStats read_stats;
  error = ReadDrawingScene(reader, options.input, store, &read_stats, options.max_entities);
  // The order matters: the byte is sent only after the last of the drawing is written, so waiting
  // for it with the pipe still full would leave both processes waiting for each other. The result
  // of the read is kept in error meanwhile.
  if (committed_input) {
    // A read error of a drawing that is not whole is no error of the
    // drawing: it is told only once the drawing is known to be whole.
    DrainInput(input.fd);
    if (!AwaitCommit(options.commit_fd)) {
      (void)CloseTextFile(&input);  // a drawing abandoned: nothing of it is kept
      CloseSceneStore(&store);
      return 0;
    }
  }
  (void)CloseTextFile(&input);  // read to its end: a failed close loses nothing
  if (!error.ok()) {
    CloseSceneStore(&store);
    return Fail(error);
  }
  // With a commit descriptor the time up to here includes the wait for the conversion, so --stats
  // counts that as reading.
  const double read_done = Now();
  RenderStats stats;
  error = WritePicture(store, options.render, options.output, options.sync, &stats);
  CloseSceneStore(&store);
  if (!error.ok()) return Fail(error);
  // Left out of the picture, which is fitted to the rest.
  const std::string name = PrintableText(options.input);
  // Prints nothing for a count of 0. The counts are read after CloseSceneStore, which must
  // therefore leave store.left_out alone. These notes do not change the exit status.
  const auto say_left_out = [&](uint64_t count, const char* why) {
    if (count == 0) return;
    std::fprintf(stderr, "obl-render: %s: %llu %s left out: %s\n", name.c_str(),
                 static_cast<unsigned long long>(count), count == 1 ? "shape" : "shapes", why);
  };
  say_left_out(store.left_out.not_finite, "a coordinate beyond the range of double numbers");
  say_left_out(store.left_out.too_far,
               "a coordinate or radius beyond 1e36, farther out than a page can place");
  // obl-convert has told it already of the drawing it converted.
  if (!read_stats.entities_found && !committed_input) {
    std::fprintf(stderr, "obl-render: %s: no ENTITIES section: nothing was drawn\n",
                 PrintableText(options.input).c_str());
  }
  if (!read_stats.bad.empty()) {
    std::fprintf(stderr, "obl-render: %s: %s\n", PrintableText(options.input).c_str(),
                 read_stats.bad.c_str());
  }
  if (options.stats) {
    const double end = Now();
    // Runs from the end of reading to now, so it covers all of WritePicture, while hidden_line is
    // only its depth and edge part. With 5000 faces, 0.5 s drawn and 0.2 s of hidden-line work,
    // the line gives 10000 and 25000 faces/s; a time of zero gives 0 instead of a division by it.
    const double render_seconds = end - read_done;
    const double hidden_line = stats.depth_seconds + stats.edge_seconds;
    const auto counted = [](uint64_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // The strings made by counted live until the end of this statement, so their c_str() pointers
    // hold for the whole call.
    std::fprintf(stderr,
                 "obl-render: %dx%d, %s, %s, %s drawn; read %.3f s, "
                 "drawn %.3f s (%.0f faces/s); depth buffer %.3f s, edges judged %.3f s "
                 "(%.0f faces/s hidden-line removal), cairo: stroked %.3f s, output %.3f s\n",
                 stats.fit.width, stats.fit.height, counted(stats.faces, "face", "faces").c_str(),
                 counted(stats.edges, "edge", "edges").c_str(),
                 counted(stats.pieces, "piece", "pieces").c_str(), read_done - start,
                 render_seconds, render_seconds > 0 ? stats.faces / render_seconds : 0.0,
                 stats.depth_seconds, stats.edge_seconds,
                 hidden_line > 0 ? stats.faces / hidden_line : 0.0, stats.stroke_seconds,
                 stats.encode_seconds);
  }
  return 0;
}

}  // namespace

int RunRenderCommand(int argc, char** argv, const ClosedStandardDescriptors& closed) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed >= 0) return parsed;
  // options is declared outside the try, so the handler can still name the drawing when reading or
  // drawing it runs out of memory.
  try {
    return Render(options, closed);
  } catch (const std::bad_alloc&) {
    RemovePendingReplacement();
    if (options.commit_fd >= 0) {
      // As for a read error: not told for a drawing that is not whole.
      DrainInput(STDIN_FILENO);
      if (!AwaitCommit(options.commit_fd)) return 0;
    }
    RunError error;
    error.code = kErrorOutOfMemory;
    error.file = options.input;
    error.what = "out of memory: the picture needs more than the process may have";
    return Fail(error);
  }
}

}  // namespace obl
