#include "run/convert_cli.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "conversion/dxf_pass.h"
#include "conversion/parallel_pass.h"
#include "entities/explode.h"
#include "numbers/number_text.h"
#include "platform/output_target.h"
#include "platform/process.h"
#include "platform/replacement_file.h"
#include "platform/text_file.h"
#include "projection/setup.h"
#include "run/batch.h"
#include "run/converted_picture.h"
#include "run/picture_name.h"

namespace obl {
namespace {

constexpr const char* kUsage =
    "Usage: obl-convert [OPTIONS] INPUT OUTPUT\n"
    "       obl-convert [OPTIONS] -o DIR INPUT...\n"
    "       obl-convert [OPTIONS] --suffix S INPUT...\n"
    "Converts the 3D ASCII DXF drawing INPUT into an oblique axonometric drawing\n"
    "OUTPUT. Each point keeps its depth as its Z. \"-\" is standard input or output.\n"
    "\n"
    "  --plane xy|xz|yz   projection plane (default xy)\n"
    "  --angles 1..5      angle pair: 1=105,165 2=120,150 3=135,135 4=150,120\n"
    "                     5=165,105 (default 3)\n"
    "                     degrees of the oblique axis to the plane's 1st, 2nd axis\n"
    "  --octant 1..8      octant the object is seen from (default 1):\n"
    "                     1 +X+Y 2 -X+Y 3 -X-Y 4 +X-Y at +Z; 5-8 the same at -Z\n"
    "  --reduction COEF   reduction along the oblique axis, 0.00001 to 100000\n"
    "                     (default none)\n"
    "  --arcs             the drawing has arcs: no rotation, no mirroring\n"
    "  --parallel         a parallel projection along the direction to the eye\n"
    "                     point, exact at any coordinates (default: a central\n"
    "                     projection from an eye point about 1e6 away)\n"
    "  -o, --output-dir DIR\n"
    "                     write each INPUT into DIR under its own name\n"
    "  --suffix S         write each INPUT beside it as NAME + S + .dxf\n"
    "  -j, --jobs N       threads converting INPUT (default: cores; 1: one thread);\n"
    "                     with -o or --suffix, drawings converted at once, each\n"
    "                     on one thread (default: cores)\n"
    "  --render PICTURE   also draw OUTPUT as obl-render does, with its defaults,\n"
    "                     into PICTURE (.png, .svg or .pdf), in the same run\n"
    "  --explode          read the drawing as entities: blocks expanded, entity\n"
    "                     coordinate systems and 2D points brought to the world;\n"
    "                     writes plain 3D geometry as DXF R12\n"
    "  --tolerance DIST   with --explode: curves drawn by chords within DIST of\n"
    "                     the curve (default 1/5000 of the drawing's diagonal or\n"
    "                     of the curve's size, the finer; never below a\n"
    "                     millionth of the curve's size)\n"
    "  --max-entities N   with --explode or --render: the most entities that the\n"
    "                     drawing's blocks may bring in all (default 100000000)\n"
    "  -q, --quiet        no progress line (nor --explode's summary)\n"
    "  --no-sync          do not wait for a replaced OUTPUT to reach the disk\n"
    "  -h, --help         this text\n"
    "  -V, --version      the version\n"
    "\n"
    "An OUTPUT that is a regular file is written beside and renamed over it when\n"
    "complete; a symbolic link is followed to the file it leads to.\n"
    "\n"
    "On failure one line on standard error names the file and line, and the exit\n"
    "status is the run-time error code: 106 malformed number, 107 a point without\n"
    "its Y and Z groups, 108 not an ASCII drawing (binary DXF, UTF-16, DWG, a first\n"
    "line that is no group code), 200/205/207 floating-point faults, 101 disk full,\n"
    "203 out of memory, or the system's error number. Bad usage exits with 64. A\n"
    "drawing without an ENTITIES section is copied with a warning and exit status\n"
    "0. With -o or --suffix, one line per failed drawing; the exit status is the\n"
    "highest code.\n";

volatile sig_atomic_t g_progress_shown = 0;

void EraseProgress() {
  if (g_progress_shown) {
    const char erase[] = "\r\033[K";
    (void)!write(STDERR_FILENO, erase, sizeof erase - 1);
    g_progress_shown = 0;
  }
}

// Removes the temporary output, then ends the process by the same signal.
void OnFatalSignal(int signal_number) {
  RemovePendingReplacement();
  EraseProgress();
  DieOfSignal(signal_number);
}

// message shows names from the command line through PrintableText.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "obl-convert: %s\nTry 'obl-convert --help'.\n", message.c_str());
  return kExitUsage;
}

int Fail(const RunError& error) {
  std::fprintf(stderr, "obl-convert: %s\n", DescribeRunError(error).c_str());
  return error.code;
}

struct Progress {
  uint64_t total_bytes = 0;
  timespec start{};
  timespec last{};
};

double Seconds(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) + (to.tv_nsec - from.tv_nsec) * 1e-9;
}

bool ShowProgress(void* context, uint64_t bytes_read) {
  auto* progress = static_cast<Progress*>(context);
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (Seconds(progress->last, now) < 0.2) return true;
  progress->last = now;
  const double elapsed = Seconds(progress->start, now);
  const double percent = 100.0 * static_cast<double>(bytes_read) / progress->total_bytes;
  const double mb_per_s = elapsed > 0 ? bytes_read / 1e6 / elapsed : 0;
  std::fprintf(stderr, "\robl-convert: %3.0f%%  %.0f MB/s\033[K", percent > 100 ? 100 : percent,
               mb_per_s);
  g_progress_shown = 1;
  return true;
}

// A --tolerance as strtold reads it (1e-3, 0.001, 0x1p-10): a finite
// distance above 0; the refusal's words name the option.
RunError ParseTolerance(const char* text, long double* value) {
  const std::string shown = "'" + PrintableText(text) + "'";
  char* end = nullptr;
  const long double read = std::strtold(text, &end);
  RunError refusal;
  refusal.code = kExitUsage;
  if (end == text || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
    refusal.what = "--tolerance takes a distance such as 0.01 or 1e-3, not " + shown;
  } else if (!std::isfinite(read)) {
    refusal.what = "--tolerance takes a finite distance, not " + shown;
  } else if (!(read > 0)) {
    refusal.what = "--tolerance takes a distance above 0, not " + shown;
  } else {
    *value = read;
    return {};
  }
  return refusal;
}

struct Options {
  ProjectionChoices choices;
  bool quiet = false;
  bool sync = true;
  bool explode = false;
  long double tolerance = 0;  // --tolerance: 0 for the drawing's own
  uint64_t max_entities = kDefaultMaxEntities;
  bool max_entities_given = false;
  std::string input, output;
  // Batch mode: -o DIR or --suffix S, with every INPUT.
  BatchNaming naming;
  bool batch = false;
  // Threads of the one conversion, or drawings at once in batch mode; 0:
  // the number of processors.
  int jobs = 0;
  std::vector<std::string> inputs;
  std::string picture;  // --render: empty for none
};

// The INPUTs of batch mode; -1 to go on, else the exit status.
int TakeBatchInputs(int argc, char** argv, Options* options) {
  if (optind >= argc) return UsageError("expected at least one INPUT");
  for (int i = optind; i < argc; ++i) {
    const std::string input = argv[i];
    if (input.empty()) return UsageError("an INPUT must not be empty");
    if (input == "-") return UsageError("'-' is not an INPUT with -o or --suffix");
    options->inputs.push_back(input);
  }
  if (!options->naming.folder.empty()) {
    struct stat folder {};
    if (stat(options->naming.folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      return UsageError("-o " + PrintableText(options->naming.folder) + " is not a folder");
    }
  }
  return -1;
}

// Parses the command line; returns -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  enum {
    kPlane = 1000,
    kAngles,
    kOctant,
    kReduction,
    kArcs,
    kNoSync,
    kSuffix,
    kRender,
    kExplode,
    kParallel,
    kTolerance,
    kMaxEntities
  };
  static const option kLongOptions[] = {
      {"plane", required_argument, nullptr, kPlane},
      {"angles", required_argument, nullptr, kAngles},
      {"octant", required_argument, nullptr, kOctant},
      {"reduction", required_argument, nullptr, kReduction},
      {"arcs", no_argument, nullptr, kArcs},
      {"quiet", no_argument, nullptr, 'q'},
      {"no-sync", no_argument, nullptr, kNoSync},
      {"render", required_argument, nullptr, kRender},
      {"explode", no_argument, nullptr, kExplode},
      {"parallel", no_argument, nullptr, kParallel},
      {"tolerance", required_argument, nullptr, kTolerance},
      {"max-entities", required_argument, nullptr, kMaxEntities},
      {"output-dir", required_argument, nullptr, 'o'},
      {"suffix", required_argument, nullptr, kSuffix},
      {"jobs", required_argument, nullptr, 'j'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, "+:qhVo:j:", kLongOptions, nullptr);
    if (c == -1) break;
    const std::string value = PrintableText(optarg != nullptr ? optarg : "");
    switch (c) {
      case kPlane:
        if (value == "xy") {
          options->choices.plane = '1';
        } else if (value == "xz") {
          options->choices.plane = '2';
        } else if (value == "yz") {
          options->choices.plane = '3';
        } else {
          return UsageError("--plane takes xy, xz or yz, not '" + value + "'");
        }
        break;
      case kAngles:
        if (value.size() != 1 || value[0] < '1' || value[0] > '5') {
          return UsageError("--angles takes 1 to 5, not '" + value + "'");
        }
        options->choices.angle_pair = value[0];
        break;
      case kOctant:
        if (value.size() != 1 || value[0] < '1' || value[0] > '8') {
          return UsageError("--octant takes 1 to 8, not '" + value + "'");
        }
        options->choices.octant = value[0];
        break;
      case kReduction: {
        long double coefficient = 0;
        if (!ParsePlainDecimal(value, &coefficient) || coefficient < 0.00001L ||
            coefficient > 100000.0L) {
          return UsageError("--reduction takes a number from 0.00001 to 100000, not '" + value +
                            "'");
        }
        options->choices.reduction_wanted = true;
        options->choices.reduction = coefficient;
        break;
      }
      case kArcs: options->choices.arcs_present = true; break;
      case 'q': options->quiet = true; break;
      case kNoSync:
        options->sync = false;
        break;
      case kRender:
        if (PictureNameEnding(optarg) == PictureEnding::kNone) {
          return UsageError("--render takes a picture ending in .png, .svg or .pdf, not '" + value +
                            "'");
        }
        options->picture = optarg;
        break;
      case kExplode:
        options->explode = true;
        break;
      case kParallel:
        options->choices.parallel = true;
        break;
      case kTolerance:
        if (RunError refusal = ParseTolerance(optarg, &options->tolerance); !refusal.ok()) {
          return UsageError(refusal.what);
        }
        break;
      case kMaxEntities:
        if (!ParseDecimalCount(optarg, &options->max_entities)) {
          return UsageError("--max-entities takes a whole number, not '" + value + "'");
        }
        options->max_entities_given = true;
        break;
      case 'o':
        if (optarg[0] == '\0') return UsageError("-o takes a folder, not ''");
        options->naming.folder = optarg;
        options->batch = true;
        break;
      case kSuffix:
        if (optarg[0] == '\0' || std::strchr(optarg, '/') != nullptr) {
          return UsageError("--suffix takes a text without '/', not '" + value + "'");
        }
        options->naming.suffix = optarg;
        options->batch = true;
        break;
      case 'j': {
        char* end = nullptr;
        errno = 0;
        const long jobs = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || jobs < 1 || jobs > 1024) {
          return UsageError("-j takes a number from 1 to 1024, not '" + value + "'");
        }
        options->jobs = static_cast<int>(jobs);
        break;
      }
      case 'h': std::fputs(kUsage, stdout); return 0;
      case 'V': std::puts("obl-convert 1.0"); return 0;
      case ':':
        return UsageError("option '" + PrintableText(argv[optind - 1]) + "' needs a value");
      default:
        return UsageError("unknown option '" +
                          PrintableText(optopt != 0 ? std::string("-") + char(optopt)
                                                    : std::string(argv[optind - 1])) +
                          "'");
    }
  }
  if (!options->naming.folder.empty() && !options->naming.suffix.empty()) {
    return UsageError("-o and --suffix do not go together");
  }
  if (options->batch && !options->picture.empty()) {
    return UsageError("--render goes with one INPUT and OUTPUT, not with -o or --suffix");
  }
  if (options->batch) return TakeBatchInputs(argc, argv, options);
  if (argc - optind != 2) return UsageError("expected INPUT and OUTPUT");
  if (argv[optind][0] == '\0' || argv[optind + 1][0] == '\0') {
    return UsageError("INPUT and OUTPUT must not be empty");
  }
  options->input = argv[optind];
  options->output = argv[optind + 1];
  return -1;
}

// Standard output as the output: written directly, whatever it is.
OutputTarget StandardOutputTarget() {
  OutputTarget target;
  target.way = OutputWay::kDirect;
  target.path = "-";
  target.exists = fstat(STDOUT_FILENO, &target.status) == 0;
  return target;
}

int Convert(const Options& options, const ClosedStandardDescriptors& closed) {
  // The program gave them /dev/null; the user meant something else.
  if (options.output == "-" && closed.output) {
    return Fail(SystemError(Operation::kWrite, "-", EBADF, "cannot write"));
  }
  if (options.input == "-" && closed.input) {
    return Fail(SystemError(Operation::kRead, "-", EBADF, "cannot read"));
  }
  CatchFatalSignals(OnFatalSignal);
  IgnoreFileSizeSignal();

  TextFile input;
  RunError error = OpenTextFileForReading(options.input, &input);
  if (!error.ok()) return Fail(error);
  struct stat input_stat {};
  if (fstat(input.fd, &input_stat) != 0) {
    return Fail(SystemError(Operation::kOpen, options.input, errno, "cannot examine"));
  }
  if (S_ISDIR(input_stat.st_mode)) {
    return Fail(SystemError(Operation::kOpen, options.input, EISDIR, "cannot read"));
  }

  OutputTarget target;
  if (options.output == "-") {
    target = StandardOutputTarget();
  } else {
    error = ResolveOutputTarget(options.output, &target);
    if (!error.ok()) return Fail(error);
  }
  // Writing onto the drawing being read would destroy it.
  if (target.exists && target.status.st_dev == input_stat.st_dev &&
      target.status.st_ino == input_stat.st_ino && S_ISREG(input_stat.st_mode)) {
    const std::string message = "the output " + PrintableText(options.output) +
                                " is the input file " + PrintableText(options.input);
    // In a batch this is one drawing's failure, told in its one line.
    if (options.batch) {
      std::fprintf(stderr, "obl-convert: %s\n", message.c_str());
      return kExitUsage;
    }
    return UsageError(message);
  }
  // Compared as files: a link or another spelling of a name is the same.
  if (!options.picture.empty()) {
    const FileIdentity picture = NameIdentity(options.picture);
    const FileIdentity output =
        options.output == "-" ? OpenFileIdentity(target.status) : TargetIdentity(target);
    if (SameFile(picture, OpenFileIdentity(input_stat)) || SameFile(picture, output)) {
      return UsageError("--render needs a picture other than INPUT and OUTPUT: " +
                        PrintableText(options.picture) + " is " +
                        PrintableText(SameFile(picture, output) ? options.output : options.input));
    }
  }
  const bool replace = target.way == OutputWay::kReplace;
  if (replace) {
    error = CheckOutputReplaceable(options.output, target);
    if (!error.ok()) return Fail(error);
  }

  TextFile output;
  ReplacementFile replacement;
  error = replace ? StartReplacement(target, options.output, &replacement, &output)
                  : CreateTextFile(options.output, &output);
  if (!error.ok()) return Fail(error);

  const ProjectionSetup setup = BuildProjectionSetup(options.choices);
  Progress progress;
  bool (*on_read)(void*, uint64_t) = nullptr;
  if (!options.quiet && isatty(STDERR_FILENO) && S_ISREG(input_stat.st_mode) &&
      input_stat.st_size >= (64 << 20)) {
    progress.total_bytes = static_cast<uint64_t>(input_stat.st_size);
    clock_gettime(CLOCK_MONOTONIC, &progress.start);
    progress.last = progress.start;
    on_read = ShowProgress;
  }

  ConvertedPicture* picture = nullptr;
  if (!options.picture.empty()) {
    error = StartConvertedPicture(
        output, options.output, options.picture, options.sync,
        options.max_entities_given ? std::optional(options.max_entities) : std::nullopt, &picture);
    if (!error.ok()) {
      if (replace) AbandonReplacement(&replacement, &output);
      return Fail(error);
    }
  }

  // What was converted before a failure still reaches a direct output.
  ConversionStats stats;
  ExplodeSummary summary;
  // --explode reads the drawing on one thread; -j is the default mode's.
  ParallelOptions parallel;
  parallel.threads = options.jobs;
  error = options.explode ? ExplodeTextFiles(input, output, setup, on_read, &progress, &summary,
                                             options.tolerance, options.max_entities)
                          : ConvertTextFilesParallel(input, output, setup, parallel, on_read,
                                                     &progress, &stats);
  EraseProgress();
  if (picture) EndConvertedPictureInput(picture, output);
  if (replace) {
    if (error.ok()) {
      error = FinishReplacement(&replacement, &output, options.sync);
    } else {
      AbandonReplacement(&replacement, &output);
    }
  } else {
    const RunError close_error = CloseTextFile(&output);
    if (error.ok()) error = close_error;
  }
  (void)CloseTextFile(&input);  // read to its end: a failed close loses nothing
  // Only now is OUTPUT whole: the picture is drawn from it, or abandoned.
  int picture_status = 0;
  RunError picture_error;
  if (picture) picture_error = FinishConvertedPicture(picture, error.ok(), &picture_status);
  if (!error.ok()) return Fail(error);
  if (options.explode) {
    if (!options.quiet) {
      std::fprintf(stderr, "obl-convert: %s: %s\n", PrintableText(options.input).c_str(),
                   DescribeExplodeSummary(summary).c_str());
    }
  } else {
    // Warnings, also with --quiet: the picture is wrong with exit status 0.
    if (!stats.entities_found) {
      std::fprintf(stderr, "obl-convert: %s: %s\n", PrintableText(options.input).c_str(),
                   kNoEntitiesWarning);
    }
    for (const std::string& trouble :
         DescribeTrouble(stats.trouble, setup, options.choices.arcs_present)) {
      std::fprintf(stderr, "obl-convert: %s: %s\n", PrintableText(options.input).c_str(),
                   trouble.c_str());
    }
    if (stats.lines > 0 && !stats.ends_with_eof) {
      std::fprintf(stderr, "obl-convert: %s: %s\n", PrintableText(options.input).c_str(),
                   kNoEofWarning);
    }
  }
  if (!picture_error.ok()) return Fail(picture_error);
  return picture_status;  // obl-render has told its own failure
}

// Convert, with running out of memory as its run-time error.
int ConvertGuarded(const Options& options, const ClosedStandardDescriptors& closed) {
  try {
    return Convert(options, closed);
  } catch (const std::bad_alloc&) {
    // Unwinding has given back what the pass held, enough for the message.
    RemovePendingReplacement();
    EraseProgress();
    RunError error;
    error.code = kErrorOutOfMemory;
    error.file = options.input;
    error.what = "out of memory: the drawing needs more than the process may have";
    return Fail(error);
  }
}

// Every INPUT by the same choices, each in a process of its own.
int ConvertBatch(const Options& options) {
  std::vector<BatchJob> jobs;
  const std::string clash = PlanBatch(options.inputs, options.naming, &jobs);
  if (!clash.empty()) return UsageError(clash);
  BatchOptions batch;
  batch.jobs = options.jobs > 0 ? options.jobs : AvailableProcessors();
  batch.progress = !options.quiet && isatty(STDERR_FILENO);
  return RunBatch(jobs, batch, [&](const BatchJob& job) {
    Options single = options;  // batch stays set: failures are told in one line
    single.quiet = true;
    single.jobs = 1;  // the drawings share the processors
    single.input = job.input;
    single.output = job.output;
    return ConvertGuarded(single, {});
  });
}

}  // namespace

int RunConvertCommand(int argc, char** argv, const ClosedStandardDescriptors& closed) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed >= 0) return parsed;
  if (options.batch) return ConvertBatch(options);
  return ConvertGuarded(options, closed);
}

}  // namespace obl
