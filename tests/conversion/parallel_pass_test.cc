// The parallel pass against the single-threaded one (itself held to the
// reference path by RunPass): the same bytes, error and counts for every
// chunk size from one byte up, so that chunks begin and end at every place
// of a drawing.
#include "conversion/parallel_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/dxf_pass.h"
#include "pass_runner.h"
#include "projection/setup.h"

namespace obl {
namespace {

struct ParallelRun {
  size_t chunk_bytes;
  int threads;
  int chunks_in_flight;
  uint64_t min_parallel_bytes = 0;
  ParallelCounts* counts = nullptr;
  KeptThreads* kept_threads = nullptr;
};

std::string ReadAll(int fd) {
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string text(static_cast<size_t>(size), '\0');
  EXPECT_EQ(pread(fd, text.data(), text.size(), 0), size);
  return text;
}

// The parallel pass over input, from a memory file or, with `through_pipe`,
// from a pipe fed by another thread.
PassResult RunParallelPass(const std::string& input, ProjectionChoices choices,
                           const ParallelRun& run, bool through_pipe = false,
                           bool (*on_read)(void*, uint64_t) = nullptr, void* context = nullptr) {
  ParallelOptions options;
  options.threads = run.threads;
  options.chunk_bytes = run.chunk_bytes;
  options.chunks_in_flight = run.chunks_in_flight;
  options.min_parallel_bytes = run.min_parallel_bytes;
  options.counts = run.counts;
  options.kept_threads = run.kept_threads;
  TextFile in{MemoryFile(input), "in.dxf", true};
  std::thread feeder;
  if (through_pipe) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(in.fd);
    in.fd = fds[0];
    feeder = std::thread([fd = fds[1], &input] {
      // Small writes, so that reads end anywhere.
      for (size_t at = 0; at < input.size(); at += 37) {
        const size_t size = std::min<size_t>(37, input.size() - at);
        if (write(fd, input.data() + at, size) != static_cast<ssize_t>(size)) break;
      }
      close(fd);
    });
  }
  TextFile out{MemoryFile(""), "out.dxf", true};
  PassResult result;
  result.error = ConvertTextFilesParallel(in, out, BuildProjectionSetup(choices), options, on_read,
                                          context, &result.stats);
  if (feeder.joinable()) feeder.join();
  result.output = ReadAll(out.fd);
  EXPECT_TRUE(CloseTextFile(&in).ok());
  EXPECT_TRUE(CloseTextFile(&out).ok());
  return result;
}

// Every chunk size up to 80 bytes, then some larger, on 2 to 4 threads.
std::vector<ParallelRun> EveryChunking() {
  std::vector<ParallelRun> runs;
  for (size_t bytes = 1; bytes <= 80; ++bytes) {
    runs.push_back({bytes, 2 + static_cast<int>(bytes % 3), 2 + static_cast<int>(bytes % 5)});
  }
  for (size_t bytes : {97, 128, 255, 1000, 4096, 65536}) runs.push_back({bytes, 3, 4});
  return runs;
}

void ExpectSameAsOneThread(const std::string& input, ProjectionChoices choices,
                           const std::vector<ParallelRun>& runs, const std::string& what) {
  const PassResult single = RunPass(input, choices);
  for (const ParallelRun& run : runs) {
    const PassResult parallel = RunParallelPass(input, choices, run);
    ASSERT_EQ(DescribeDifference(parallel, single), "")
        << what << ": chunks of " << run.chunk_bytes << " bytes, " << run.threads << " threads, "
        << run.chunks_in_flight << " in flight";
  }
}

const std::string kHead = "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n";
const std::string kTail = "  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
// A section between entity sections, with a point that stays as it is.
const std::string kObjects =
    "  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n  0\r\nDICT\r\n 10\r\n1\r\n 20\r\n2\r\n 30\r\n3\r\n"
    "  0\r\nENDSEC\r\n";

std::string Face(int i, const char* eol = "\r\n") {
  std::string text;
  const auto line = [&](const std::string& s) { text += s + eol; };
  line("  0");
  line("3DFACE");
  line("  8");
  line("0");  // layer 0: a value line that reads as group 0
  for (int corner = 0; corner < 4; ++corner) {
    line(" 1" + std::to_string(corner));
    line(std::to_string(i + corner) + ".5");
    line(" 2" + std::to_string(corner));
    line(std::to_string(-i) + "e0");
    line(" 3" + std::to_string(corner));
    line(std::to_string(i % 7));
  }
  return text;
}

std::string Faces(int count, const char* eol = "\r\n") {
  std::string text;
  for (int i = 0; i < count; ++i) text += Face(i, eol);
  return text;
}

// A header of some 6 KB, longer than kMaxCarryChunks + 1 chunks of up to
// 1000 bytes: a BLOCKS section whose block holds a line, so that INSERTs of
// it are noted.
std::string LongHeader(const char* eol = "\r\n") {
  std::string text;
  const auto line = [&](const std::string& s) { text += s + eol; };
  for (const char* s : {"  0", "SECTION", "  2", "BLOCKS", "  0", "BLOCK", "  2", "B"}) line(s);
  for (int i = 0; i < 150; ++i) {
    for (const std::string& s :
         {std::string("  0"), std::string("LINE"), std::string(" 10"), std::to_string(i),
          std::string(" 20"), std::string("0"), std::string(" 30"), std::string("1")}) {
      line(s);
    }
  }
  for (const char* s : {"  0", "ENDBLK", "  0", "ENDSEC"}) line(s);
  return text;
}

// A group 1 whose value line is size bytes long.
std::string LongText(size_t size, const char* eol = "\r\n") {
  return "  1" + std::string(eol) + std::string(size, 'x') + eol;
}

// A LINE of some 60 bytes a group and no group 0 among them, but for value
// lines "0" (its layer, again and again); thick at its start and again at
// its end, which is noted once.
std::string LongEntity(int groups, const char* eol = "\r\n") {
  std::string text;
  const auto line = [&](const std::string& s) { text += s + eol; };
  line("  0");
  line("LINE");
  line(" 39");
  line("1");
  for (int i = 0; i < groups; ++i) {
    for (const std::string& s :
         {std::string("  8"), std::string("0"), std::string(" 10"), std::to_string(i) + ".25",
          std::string(" 20"), std::string("-1"), std::string(" 30"), std::to_string(i % 5)}) {
      line(s);
    }
  }
  line(" 39");
  line("2");
  return text;
}

TEST(ParallelPass, BoundaryCasesMatchTheSingleThreadedPass) {
  const std::string faces = Faces(6);
  const std::string lf_faces = Faces(3, "\n");
  const std::string cr_faces = Faces(3, "\r");
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"plain faces", kHead + faces + kTail},
      // The drawing's end is seen by the chunk that holds its last line.
      {"no EOF group", kHead + faces},
      {"cut after a code line", kHead + faces + "  0\r\nENDSEC\r\n  0\r\n"},
      {"a line after the EOF group", kHead + faces + kTail + "\r\n"},
      {"the EOF group without its line end", kHead + faces + "  0\r\nENDSEC\r\n  0\r\nEOF"},
      {"LF and CR line ends", kHead + lf_faces + cr_faces + faces + kTail},
      {"a header longer than the chunks",
       "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1009\r\n  0\r\nENDSEC\r\n" +
           kHead + faces + kTail},
      {"a byte order mark", "\xEF\xBB\xBF" + kHead + faces + kTail},
      {"sections after the entities",
       kHead + faces + kTail + "  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n  0\r\nDICT\r\n 10\r\nx\r\n"},
      {"Ctrl-Z in a later chunk", kHead + faces + "\x1a" + faces + kTail},
      {"Ctrl-Z inside a point", kHead + faces + "  0\r\nPOINT\r\n 10\r\n1.\x1a" + "5\r\n"},
      {"a point cut by the input's end", kHead + faces + "  0\r\nPOINT\r\n 10\r\n1\r\n 20\r\n"},
      {"a bad number, then another", kHead + faces +
                                         "  0\r\nPOINT\r\n 10\r\n1x\r\n 20\r\n0\r\n 30\r\n0\r\n" +
                                         faces + "  0\r\nPOINT\r\n 10\r\n2y\r\n"},
      {"a wrong group, then a bad number", kHead + faces +
                                               "  0\r\nPOINT\r\n 10\r\n1\r\n 21\r\n0\r\n" + faces +
                                               "  0\r\nPOINT\r\n 10\r\nz\r\n"},
      {"a line that is no group code", kHead + faces + "  0\r\nLINE\r\nabc\r\n1\r\n" + faces},
      {"a projection fault late", kHead + faces + faces +
                                      "  0\r\nPOINT\r\n 10\r\n1e4932\r\n 20\r\n"
                                      "1e4932\r\n 30\r\n1e4932\r\n"},
      {"long padded code lines", kHead + faces + std::string(300, ' ') + "10" +
                                     std::string(200, '\t') + "\r\n1\r\n 20\r\n" +
                                     "2\r\n 30\r\n3\r\n" + kTail},
      {"a long text value", kHead + faces + "  1\r\n" + std::string(5000, 'x') + "\r\n" + kTail},
      {"no entity section", "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  0\r\nENDSEC\r\n" + faces},
      {"binary DXF", "AutoCAD Binary DXF\r\n" + faces},
      {"UTF-16", "\xFF\xFE  0\r\n" + faces},
      {"DWG", std::string("AC1032\0\0\0\0\0\x5f\x01\n", 14) + faces},
      {"a text", "Notes on the drawing\r\n" + faces},
      {"a blank first line", "\r\n" + kHead + faces + kTail},
      {"a comment first", "999\r\nnotes\r\n" + kHead + faces + kTail},
      {"notes of one entity across chunks",
       kHead + faces +
           "  0\r\nLINE\r\n 39\r\n1\r\n  8\r\n0\r\n 39\r\n2\r\n210\r\n0.5\r\n  8\r\n0\r\n"
           "220\r\n0.5\r\n 10\r\n1\r\n 20\r\n2\r\n 30\r\n3\r\n  0\r\nARC\r\n 39\r\n1\r\n" +
           faces + kTail},
      {"empty", ""},
      {"no line end at the end", kHead + faces + "  0\r\nEOF"},
      {"a one-byte group 0 line at the input's end", kHead + faces + "0"},
      {"a long header, then faces", LongHeader() + kHead + faces + kTail},
      {"a long header with LF line ends",
       LongHeader("\n") + "  0\nSECTION\n  2\nENTITIES\n" + lf_faces + kTail},
      {"a long header, CR line ends into the entities",
       LongHeader("\r") + "  0\rSECTION\r  2\rENTITIES\r" + cr_faces + faces + kTail},
      {"a long header, an INSERT of its block and a fault later",
       LongHeader() + kHead + faces + "  0\r\nINSERT\r\n  2\r\nB\r\n" + faces +
           "  0\r\nPOINT\r\n 10\r\n1x\r\n" + faces + "  0\r\nPOINT\r\n 10\r\n2y\r\n"},
      {"a long header that ends the input", LongHeader() + kHead},
      {"a long header with a Ctrl-Z in it", LongHeader() + "\x1a" + kHead + faces + kTail},
      {"a long header and a bad group right after it",
       LongHeader() + kHead + "abc\r\n1\r\n" + faces + kTail},
      // Longer than kMaxCarryChunks + 1 chunks of up to 1000 bytes: on one
      // thread, the chunks take over again at the next group 0.
      {"a long line amid the faces, then faults after it",
       kHead + faces + LongText(6000) + faces + "  0\r\nPOINT\r\n 10\r\n1x\r\n" + faces +
           "  0\r\nPOINT\r\n 10\r\n2y\r\n"},
      {"a long line, then a bad group in the entity after it",
       kHead + faces + LongText(6000) + "  0\r\nLINE\r\nabc\r\n1\r\n" + faces + kTail},
      {"two long lines, LF line ends", kHead + lf_faces + LongText(6000, "\n") + lf_faces +
                                           LongText(5500, "\n") + lf_faces + kTail},
      {"a long entity, its notes across the stretch, a padded group 0 after it",
       kHead + faces + LongEntity(130) + "210\r\n0.5\r\n  0\t\r\nARC\r\n 39\r\n1\r\n" + faces +
           "  0\r\nINSERT\r\n 39\r\n1\r\n" + faces + kTail},
      {"a long entity with CR line ends, then a Ctrl-Z",
       kHead + cr_faces + LongEntity(130, "\r") + cr_faces + "\x1a" + faces},
      {"a long entity, then the sections after the entities",
       kHead + faces + LongEntity(130) + kTail +
           "  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n  0\r\nDICT\r\n 10\r\nx\r\n"},
      {"a long entity to the input's end, cut in a point",
       kHead + faces + LongEntity(130) + " 10\r\n1\r\n 20\r\n"},
      {"a fault in a long entity, another after it",
       kHead + faces + LongEntity(70) + " 10\r\n1x\r\n 20\r\n0\r\n 30\r\n0\r\n" + LongEntity(70) +
           faces + "  0\r\nPOINT\r\n 10\r\n2y\r\n"},
      // Several entity sections: the stage changes wherever a chunk
      // boundary falls, a later section's start inside a chunk, at its
      // first line or across chunks.
      {"two entity sections, OBJECTS between",
       kHead + faces + "  0\r\nENDSEC\r\n" + kObjects + kHead + faces + kTail},
      {"three entity sections back to back, LF and CR line ends",
       kHead + lf_faces + "  0\nENDSEC\n" + kHead + cr_faces + "  0\rENDSEC\r" + kHead + faces +
           kTail},
      {"a later section's start padded and begun again",
       kHead + faces + "  0\r\nENDSEC\r\n" + kObjects + "  0\r\nSECTION\r\n" +
           std::string(90, ' ') + "0\r\nSECTION\r\n  2\r\n\tENTITIES" + std::string(90, ' ') +
           "\r\n" + faces + kTail},
      {"a group 2 ENTITIES after a group 0 other than SECTION",
       kHead + faces +
           "  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n  0\r\nDICT\r\n"
           "  2\r\nENTITIES\r\n" +
           faces + kTail},
      {"value lines 0 before a later section's start",
       kHead + faces +
           "  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n 70\r\n0\r\n"
           "  0\r\nENDSEC\r\n 70\r\n0\r\n  0\r\nSECTION\r\n  2\r\nENTITIES\r\n" +
           faces + kTail},
      {"a long header, INSERTs of its block in a later section",
       LongHeader() + kHead + faces + "  0\r\nENDSEC\r\n" + kObjects + kHead + faces +
           "  0\r\nINSERT\r\n  2\r\nB\r\n  0\r\nARC\r\n 39\r\n1\r\n" + faces + kTail},
      {"faults in a later section", kHead + faces + "  0\r\nENDSEC\r\n" + kObjects + kHead + faces +
                                        "  0\r\nPOINT\r\n 10\r\n1x\r\n 20\r\n0\r\n 30\r\n0\r\n" +
                                        faces + "  0\r\nPOINT\r\n 10\r\n2y\r\n"},
      {"a line that is no group code right at a later section's start",
       kHead + faces + "  0\r\nENDSEC\r\n" + kHead + "abc\r\n1\r\n" + faces},
      {"a long line between sections, then faults",
       kHead + faces + "  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n" + LongText(6000) +
           "  0\r\nENDSEC\r\n" + kHead + faces + "  0\r\nPOINT\r\n 10\r\n1x\r\n" + faces},
      {"a long entity in a later section", kHead + faces + "  0\r\nENDSEC\r\n" + kHead + faces +
                                               LongEntity(130) + "  0\r\nARC\r\n" + faces + kTail +
                                               kObjects},
      {"the input ends in a later section's start",
       kHead + faces + "  0\r\nENDSEC\r\n" + kObjects + "  0\r\nSECTION\r\n  2\r\n"},
      {"value lines that read as group 0 and entity names",
       kHead +
           "  0\r\nTEXT\r\n  1\r\n0\r\n  1\r\nPOINT\r\n  0\r\nPOINT\r\n 10\r\n1\r\n 20\r\n"
           "2\r\n 30\r\n3\r\n" +
           kTail},
  };
  for (const auto& c : cases) {
    ExpectSameAsOneThread(c.input, {}, EveryChunking(), c.name);
  }
}

// Drawings of random groups and line ends, with now and then a fault or a
// stray byte: the boundaries fall where no test case foresaw them.
std::string RandomDrawing(std::mt19937& random, int groups) {
  const char* const eols[] = {"\r\n", "\n", "\r"};
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string text = kHead;
  for (int i = 0; i < groups; ++i) {
    const std::string eol = eols[pick(8) == 0 ? pick(3) : 0];
    switch (pick(12)) {
      case 0:
        text += "  0" + eol + "LINE" + eol;
        break;
      case 1:
        text += "  8" + eol + "0" + eol;
        break;
      case 2:
        text += " 62" + eol + "     0" + eol;
        break;
      case 3: {
        const int k = pick(7);
        text += " 1" + std::to_string(k) + eol + std::to_string(pick(2000) - 1000) + "." +
                std::to_string(pick(100)) + eol + " 2" + std::to_string(k) + eol +
                std::to_string(pick(50)) + "e-1" + eol + " 3" + std::to_string(k) + eol +
                std::to_string(pick(9)) + eol;
        break;
      }
      case 4:
        if (pick(60) == 0) text += std::string(1, "x\x1a\t"[pick(3)]);
        break;
      case 5:
        if (pick(30) == 0) {
          text += "  0" + eol + "ENDSEC" + eol;
          // Mostly another entity section after it.
          if (pick(3) != 0) text += "  0" + eol + "SECTION" + eol + "  2" + eol + "ENTITIES" + eol;
        }
        break;
      case 6:
        // What the notes count: arcs, thickness, extrusion, inserts.
        text += "  0" + eol + (pick(2) ? "ARC" : "INSERT") + eol + "  2" + eol + "B" + eol + " 39" +
                eol + std::to_string(pick(2)) + eol + "210" + eol + "0." + std::to_string(pick(3)) +
                eol;
        break;
      case 7: {
        // A polyline, 2D or 3D, whose vertices are judged together: chunks
        // must not begin among them.
        const std::string elevation = std::to_string(pick(3));
        text += "  0" + eol + "POLYLINE" + eol + " 10" + eol + "0" + eol + " 20" + eol + "0" + eol +
                " 30" + eol + elevation + eol + " 70" + eol + (pick(3) ? "0" : "8") + eol;
        for (int v = pick(6); v > 0; --v) {
          text += "  0" + eol + "VERTEX" + eol + " 10" + eol + std::to_string(pick(9)) + eol +
                  " 20" + eol + std::to_string(pick(2)) + eol + " 30" + eol +
                  (pick(4) ? elevation : "7") + eol;
          if (pick(5) == 0) text += " 42" + eol + "0.5" + eol;
        }
        if (pick(4)) text += "  0" + eol + "SEQEND" + eol;
        break;
      }
      case 8: {
        const char* const names[] = {"CIRCLE", "ELLIPSE", "DIMENSION", "3DSOLID", "SPLINE"};
        text += "  0" + eol + names[pick(5)] + eol + " 10" + eol + "1" + eol + " 20" + eol + "2" +
                eol + " 30" + eol + "3" + eol;
        if (pick(2)) text += "230" + eol + (pick(2) ? "-1" : "1") + eol;
        if (pick(3) == 0) text += " 42" + eol + "1.5" + eol + "  2" + eol + "B" + eol;
        break;
      }
      default:
        text += "  0" + eol + "3DFACE" + eol + " 10" + eol + "1.25" + eol + " 20" + eol + "-2" +
                eol + " 30" + eol + "0.5" + eol;
        break;
    }
  }
  return text + kTail;
}

// Passes on threads kept from one to the next end as on threads of their
// own, one after another and with faults among them; too few kept threads
// for a pass's workers and reader, and it starts its own.
TEST(ParallelPass, KeptThreadsServePassAfterPass) {
  std::mt19937 random(24);
  const auto kept = KeepThreads(5);
  for (int drawing = 0; drawing < 30; ++drawing) {
    std::string input = RandomDrawing(random, 10 + drawing * 3);
    if (drawing % 7 == 3) input.insert(input.size() / 2, "\r\n 10\r\n1,5\r\n");
    const PassResult single = RunPass(input);
    for (const ParallelRun& run : {ParallelRun{5, 4, 3, 0, nullptr, kept.get()},
                                   ParallelRun{64, 2, 2, 0, nullptr, kept.get()},
                                   ParallelRun{9, 6, 4, 0, nullptr, kept.get()}}) {
      ASSERT_EQ(DescribeDifference(RunParallelPass(input, {}, run), single), "")
          << "drawing " << drawing << ", chunks of " << run.chunk_bytes << ", " << run.threads
          << " threads";
    }
  }
}

TEST(ParallelPass, RandomDrawingsMatchTheSingleThreadedPass) {
  std::mt19937 random(16);
  const std::vector<ParallelRun> runs = {{3, 2, 2},  {7, 3, 3},   {16, 2, 5}, {31, 4, 2},
                                         {64, 3, 8}, {200, 2, 3}, {999, 4, 4}};
  for (int drawing = 0; drawing < 40; ++drawing) {
    const std::string blocks =
        "  0\r\nSECTION\r\n  2\r\nBLOCKS\r\n  0\r\nBLOCK\r\n  2\r\nb\r\n  0\r\nLINE\r\n"
        "  0\r\nENDBLK\r\n  0\r\nENDSEC\r\n";
    const std::string input = (drawing % 2 ? blocks : "") + RandomDrawing(random, 20 + drawing * 5);
    ProjectionChoices choices;
    choices.octant = static_cast<char>('1' + drawing % 8);
    choices.plane = static_cast<char>('1' + drawing % 3);
    ExpectSameAsOneThread(input, choices, runs, "random drawing " + std::to_string(drawing));
  }
}

TEST(ParallelPass, SampleDrawingsMatchTheSingleThreadedPass) {
  const std::filesystem::path samples =
      std::filesystem::path(OBL_SOURCE_DIR) / ".." / "shared" / "dxf-samples";
  if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no sample drawings beside the tree";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    if (entry.path().extension() != ".dxf") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // Down to a few bytes, as far as a few thousand chunks go.
    const size_t least = content.str().size() / 3000;
    std::vector<ParallelRun> runs;
    for (const ParallelRun& run :
         std::vector<ParallelRun>{{5, 3, 3}, {61, 2, 4}, {4096, 4, 6}, {65536, 3, 3}}) {
      runs.push_back({std::max(run.chunk_bytes, least), run.threads, run.chunks_in_flight});
    }
    ExpectSameAsOneThread(content.str(), {}, runs, entry.path().filename().string());
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// Stretches longer than kMaxCarryChunks + 1 chunks of the sizes below, each
// followed by many faces: the single-threaded pass reads them, and the
// chunks take over again after them.
struct LongStretch {
  const char* name;
  std::string before;
  std::string stretch;
};

std::vector<LongStretch> LongStretches() {
  return {
      {"a long header", "", LongHeader() + kHead},
      {"a line longer than the chunks", kHead + Faces(10), LongText(4000)},
      {"an entity of many groups", kHead + Faces(10), LongEntity(80)},
      {"an entity of many groups, CR line ends", kHead + Faces(10), LongEntity(80, "\r")},
      {"a line longer than the chunks between entity sections",
       kHead + Faces(10) + "  0\r\nENDSEC\r\n  0\r\nSECTION\r\n  2\r\nOBJECTS\r\n",
       LongText(4000) + "  0\r\nENDSEC\r\n" + kHead},
  };
}

TEST(ParallelPass, ChunksGoOnThreadsAgainAfterALongStretch) {
  const std::string after = Faces(200);
  for (const LongStretch& c : LongStretches()) {
    const std::string input = c.before + c.stretch + after + kTail;
    const PassResult single = RunPass(input);
    for (size_t chunk = 200; chunk <= 320; chunk += 17) {
      ParallelCounts counts;
      ParallelRun run{chunk, 3, 12};
      run.counts = &counts;
      const PassResult parallel = RunParallelPass(input, {}, run);
      ASSERT_EQ(DescribeDifference(parallel, single), "") << c.name << ", chunks of " << chunk;
      // Joined at first, then on one thread to just past the stretch; the
      // faces after it as the workers converted them, those they passed
      // over meanwhile too.
      const auto summary = [&] {
        return std::string(c.name) + ", chunks of " + std::to_string(chunk) + ": " +
               std::to_string(counts.taken) + " taken, " + std::to_string(counts.redone) +
               " redone, " + std::to_string(counts.sequential) + " on one thread";
      };
      EXPECT_GT(counts.sequential, 0u) << summary();
      // Each chunk at least half full: cut before the last entity in it.
      EXPECT_LE(counts.sequential, c.stretch.size() / (chunk / 2) + 2) << summary();
      EXPECT_GE(counts.taken, after.size() / chunk * 3 / 4) << summary();
      EXPECT_LE(counts.redone, kMaxCarryChunks + 3u) << summary();
    }
  }
}

TEST(ParallelPass, PipesAreReadAheadInChunks) {
  std::mt19937 random(7);
  const std::string input = Faces(40, "\n") + RandomDrawing(random, 300);
  const PassResult single = RunPass(input);
  for (const ParallelRun& run : {ParallelRun{13, 2, 2}, ParallelRun{500, 3, 4}}) {
    EXPECT_EQ(DescribeDifference(RunParallelPass(input, {}, run, true), single), "")
        << "chunks of " << run.chunk_bytes;
  }
}

// A pipe's first bytes are read before any thread starts: a drawing that
// ends within them is converted without threads (the counts stay unset), a
// longer one on the chunks; both as on one thread, also where a Ctrl-Z or
// a cut line lies within the bytes read first.
TEST(ParallelPass, PipesAreReadAheadBeforeThreadsStart) {
  const std::string drawing = kHead + Faces(40) + kTail;
  const std::string half = drawing.substr(0, drawing.size() / 2);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"whole drawing", drawing},
      {"Ctrl-Z halfway", half + "\x1a" + drawing},
      {"cut in a line", half.substr(0, half.size() - 3)},
  };
  for (const auto& c : cases) {
    const PassResult single = RunPass(c.input);
    for (const bool within : {true, false}) {
      ParallelCounts counts;
      ParallelRun run{256, 3, 4};
      run.min_parallel_bytes = within ? 1 << 20 : 300;
      run.counts = &counts;
      EXPECT_EQ(DescribeDifference(RunParallelPass(c.input, {}, run, true), single), "")
          << c.what << (within ? ", within the read-ahead" : ", past it");
      EXPECT_EQ(counts.taken + counts.redone + counts.sequential == 0, within) << c.what;
    }
  }
}

// A pipe whose writer sends a drawing with a fault in it and then keeps the
// pipe open: the pass reports the fault, with the output before it, as on
// one thread, without waiting for the pipe's end (the writer holds it open
// until the pass has returned, or 20 s).
TEST(ParallelPass, AFaultIsReportedWhileThePipesWriterWaits) {
  const std::string bad_point = "  0\r\nPOINT\r\n 10\r\n1x\r\n 20\r\n0\r\n 30\r\n0\r\n";
  const struct {
    const char* what;
    std::string input;
    ParallelRun run;
  } cases[] = {
      {"a fault in the first point", kHead + bad_point + Faces(20), {256, 3, 4, 1 << 20}},
      {"a fault within the read-ahead",
       kHead + Faces(5) + bad_point + Faces(20),
       {256, 3, 4, 1 << 20}},
      {"a fault past the read-ahead",
       kHead + Faces(400) + bad_point + Faces(20),
       {4096, 3, 4, 1 << 20}},
      {"a fault with no read-ahead", kHead + Faces(40) + bad_point + Faces(20), {512, 2, 3, 0}},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::promise<void> returned;
    std::future<void> pass_returned = returned.get_future();
    bool writer_gave_up = false;
    std::thread writer([&, fd = fds[1]] {
      EXPECT_EQ(write(fd, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
      writer_gave_up =
          pass_returned.wait_for(std::chrono::seconds(20)) == std::future_status::timeout;
      close(fd);
    });
    ParallelOptions options;
    options.threads = c.run.threads;
    options.chunk_bytes = c.run.chunk_bytes;
    options.chunks_in_flight = c.run.chunks_in_flight;
    options.min_parallel_bytes = c.run.min_parallel_bytes;
    TextFile in{fds[0], "in.dxf", true};
    TextFile out{MemoryFile(""), "out.dxf", true};
    PassResult parallel;
    parallel.error = ConvertTextFilesParallel(in, out, BuildProjectionSetup({}), options, nullptr,
                                              nullptr, &parallel.stats);
    returned.set_value();
    writer.join();
    parallel.output = ReadAll(out.fd);
    EXPECT_TRUE(CloseTextFile(&in).ok());
    EXPECT_TRUE(CloseTextFile(&out).ok());
    EXPECT_FALSE(writer_gave_up) << c.what << ": the pass waited for the pipe's end";
    EXPECT_EQ(DescribeDifference(parallel, RunPass(c.input)), "") << c.what;
    EXPECT_FALSE(parallel.error.ok()) << c.what;
  }
}

// A text given in pieces of `piece` bytes, after which the read fails with
// EIO, as a disk that fails partway would.
struct FailingSource {
  std::string text;
  size_t piece = 0;
  size_t at = 0;
};

RunError ReadThenFail(void* context, char* buffer, size_t capacity, size_t* got) {
  auto& source = *static_cast<FailingSource*>(context);
  *got = 0;
  if (source.at == source.text.size()) {
    return SystemError(Operation::kRead, "in.dxf", EIO, "cannot read");
  }
  *got = std::min({capacity, source.piece, source.text.size() - source.at});
  std::memcpy(buffer, source.text.data() + source.at, *got);
  source.at += *got;
  return {};
}

// The single-threaded pass (parallel == nullptr) or the parallel one over
// a source that fails after text.
PassResult RunFailingPass(const std::string& text, size_t piece, const ParallelRun* parallel) {
  FailingSource source{text, piece};
  TextFile in;
  in.name = "in.dxf";
  in.read_from = ReadThenFail;
  in.memory_context = &source;
  TextFile out{MemoryFile(""), "out.dxf", true};
  PassResult result;
  const ProjectionSetup setup = BuildProjectionSetup({});
  if (parallel == nullptr) {
    result.error = ConvertTextFiles(in, out, setup, nullptr, nullptr, &result.stats);
  } else {
    ParallelOptions options;
    options.threads = parallel->threads;
    options.chunk_bytes = parallel->chunk_bytes;
    options.chunks_in_flight = parallel->chunks_in_flight;
    options.min_parallel_bytes = 0;
    result.error = ConvertTextFilesParallel(in, out, setup, options, nullptr, nullptr, &result.stats);
  }
  result.output = ReadAll(out.fd);
  EXPECT_TRUE(CloseTextFile(&out).ok());
  return result;
}

// A read that fails partway: the same error, and the same output before
// it, as on one thread, wherever the failure falls against the chunks,
// also after the chunks have taken over again from a long stretch.
TEST(ParallelPass, AReadFailureEndsThePassAsOnOneThread) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"faces, cut in a point", kHead + Faces(30) + "  0\r\nPOINT\r\n 10\r\n1.5"},
      {"faces, after a whole line", kHead + Faces(30) + "  0\r\n"},
      {"faces, after a bad number", kHead + Faces(30) + "  0\r\nPOINT\r\n 10\r\n1x\r\n"},
      {"faces, after a bad number, LF", kHead + Faces(30, "\n") + "  0\nPOINT\n 10\n1x\n"},
      {"faces with CR line ends, a bad number at the end",
       kHead + Faces(30, "\r") + "  0\rPOINT\r 10\r1x\r"},
      {"faces with CR line ends, cut in a point", kHead + Faces(30, "\r") + "  0\rPOINT\r 10\r1"},
      {"no line end at all", std::string(53, 'x')},
      {"a text line longer than the chunks, cut",
       kHead + Faces(3) + "  1\r\n" + std::string(300, 'x')},
      {"faces, a bad number before the end",
       kHead + Faces(30) + "  0\r\nPOINT\r\n 10\r\n1x\r\n 20\r\n0\r\n"},
      {"after a long line", kHead + Faces(5) + LongText(3000) + Faces(30)},
      {"after a long entity", kHead + Faces(5) + LongEntity(60) + Faces(30) + " 10\r\n"},
      {"within a long entity", kHead + Faces(5) + LongEntity(60)},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{7}, size_t{1000}}) {
      const PassResult single = RunFailingPass(c.text, piece, nullptr);
      ASSERT_FALSE(single.error.ok()) << c.what;
      for (const ParallelRun& run :
           {ParallelRun{64, 3, 4}, ParallelRun{97, 2, 3}, ParallelRun{256, 3, 6}}) {
        EXPECT_EQ(DescribeDifference(RunFailingPass(c.text, piece, &run), single), "")
            << c.what << ", pieces of " << piece << ", chunks of " << run.chunk_bytes;
      }
    }
  }
}

struct ReadCalls {
  std::vector<uint64_t> bytes;
  size_t stop_after = 0;  // 0: never
};

bool RecordRead(void* context, uint64_t bytes_read) {
  auto* calls = static_cast<ReadCalls*>(context);
  calls->bytes.push_back(bytes_read);
  return calls->stop_after == 0 || calls->bytes.size() < calls->stop_after;
}

TEST(ParallelPass, ProgressCountsEveryByteInOrder) {
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"plain faces", kHead + Faces(50) + kTail}};
  for (const LongStretch& c : LongStretches()) {
    inputs.push_back({c.name, c.before + c.stretch + Faces(50) + kTail});
  }
  for (const auto& [name, input] : inputs) {
    ReadCalls calls;
    const PassResult parallel = RunParallelPass(input, {}, {256, 3, 3}, false, RecordRead, &calls);
    EXPECT_EQ(DescribeDifference(parallel, RunPass(input)), "") << name;
    ASSERT_FALSE(calls.bytes.empty()) << name;
    EXPECT_TRUE(std::is_sorted(calls.bytes.begin(), calls.bytes.end())) << name;
    EXPECT_EQ(calls.bytes.back(), input.size()) << name;
  }
}

TEST(ParallelPass, BreakFromTheProgressEndsWithWhatWasWritten) {
  const std::string input = kHead + Faces(50) + kTail;
  const PassResult single = RunPass(input);
  ReadCalls calls;
  calls.stop_after = 3;
  const PassResult parallel = RunParallelPass(input, {}, {256, 3, 3}, false, RecordRead, &calls);
  EXPECT_EQ(parallel.error.code, EINTR);
  EXPECT_LT(parallel.output.size(), single.output.size());
  EXPECT_EQ(single.output.substr(0, parallel.output.size()), parallel.output);
}

TEST(ParallelPass, MemoryInFlightStaysWithinTheBound) {
  ParallelOptions defaults;
  for (int threads : {1, 2, 15, 64, 1024}) {
    defaults.threads = threads;
    EXPECT_LE(ParallelMemoryBytes(defaults), kDefaultMemoryBytes) << threads << " threads";
    EXPECT_GE(ChunksInFlight(defaults), 2) << threads << " threads";
  }
}

}  // namespace
}  // namespace obl
