// gen-drawing: writes a point-dense R12 ASCII DXF drawing of a requested size
// for the speed and memory benchmarks. The same seed and size give the same
// bytes on every machine: the generator uses its own random numbers and writes
// its numbers from integers (micro-units), never through the C library.
//
// Usage: gen-drawing [--size BYTES[K|M|G]] [--seed N] [--lf] [--curves] OUTPUT
//   The drawing is at least BYTES long and passes it by less than one entity
//   (default 1M; K, M, G are powers of 1024). Lines end in CR LF unless --lf.
//   OUTPUT "-" is standard output. --curves writes an R2000 drawing of
//   circles, arcs (a third of them in a tilted coordinate system) and
//   splines (NURBS, and a quarter by fit points only) instead of the R12
//   mix of faces, polylines, lines and texts.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace obl {
namespace {

constexpr size_t kBufferBytes = 1 << 20;
constexpr int64_t kMicro = 1000000;

struct Options {
  uint64_t size = 1 << 20;
  uint64_t seed = 1;
  bool lf_only = false;
  bool curves = false;
  std::string output;
};

// SplitMix64: small, fast and the same everywhere.
struct Random {
  uint64_t state = 0;
};

uint64_t NextRandom(Random& r) {
  uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

__extension__ using Uint128 = unsigned __int128;

// Uniform in 0..n-1 (n > 0).
uint64_t Below(Random& r, uint64_t n) {
  return static_cast<uint64_t>((static_cast<Uint128>(NextRandom(r)) * n) >> 64);
}

// Uniform in lo..hi.
int64_t Between(Random& r, int64_t lo, int64_t hi) {
  return lo + static_cast<int64_t>(Below(r, static_cast<uint64_t>(hi - lo) + 1));
}

bool OneIn(Random& r, uint64_t n) { return Below(r, n) == 0; }

struct Writer {
  std::FILE* file = nullptr;
  std::vector<char> buffer;
  size_t used = 0;
  uint64_t written = 0;  // bytes handed over so far, buffered or not
  const char* eol = "\r\n";
  size_t eol_size = 2;
  bool failed = false;
};

void Flush(Writer& w) {
  if (w.used != 0 && std::fwrite(w.buffer.data(), 1, w.used, w.file) != w.used) w.failed = true;
  w.used = 0;
}

void Put(Writer& w, std::string_view text) {
  if (w.buffer.size() - w.used < text.size()) Flush(w);
  std::memcpy(w.buffer.data() + w.used, text.data(), text.size());
  w.used += text.size();
  w.written += text.size();
}

void EndLine(Writer& w) { Put(w, std::string_view(w.eol, w.eol_size)); }

// A group code right-justified in three columns, as AutoCAD writes it.
void PutCode(Writer& w, int code) {
  char text[12];
  int n = 0;
  char digits[12];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code > 0);
  for (int pad = 3 - d; pad > 0; --pad) text[n++] = ' ';
  while (d > 0) text[n++] = digits[--d];
  Put(w, std::string_view(text, static_cast<size_t>(n)));
  EndLine(w);
}

void PutGroup(Writer& w, int code, std::string_view value) {
  PutCode(w, code);
  Put(w, value);
  EndLine(w);
}

void PutIntGroup(Writer& w, int code, int64_t value) {
  PutGroup(w, code, std::to_string(value));
}

// The decimal digits of v (v > 0), most significant first; returns the count.
int Digits(uint64_t v, char* out) {
  char reversed[24];
  int n = 0;
  while (v > 0) {
    reversed[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// How a coordinate is spelled: mostly fixed form with the trailing zeros
// dropped ("1234.56789", "12.0"), sometimes a bare integer ("12"), rarely the
// exponent form some exporters use ("1.2345E+03").
enum class Spelling { kFixed, kBareInteger, kExponent };

// Writes micro / 10^6 as a value line.
void PutMicroValue(Writer& w, int64_t micro, Spelling spelling) {
  char text[64];
  int n = 0;
  const bool negative = micro < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(micro) : static_cast<uint64_t>(micro);
  if (magnitude == 0) {
    Put(w, spelling == Spelling::kBareInteger ? "0" : "0.0");
    EndLine(w);
    return;
  }
  if (negative) text[n++] = '-';
  if (spelling == Spelling::kExponent) {
    char digits[24];
    int count = Digits(magnitude, digits);
    const int exponent = count - 1 - 6;
    while (count > 1 && digits[count - 1] == '0') --count;
    text[n++] = digits[0];
    text[n++] = '.';
    if (count == 1) {
      text[n++] = '0';
    } else {
      std::memcpy(text + n, digits + 1, static_cast<size_t>(count - 1));
      n += count - 1;
    }
    text[n++] = 'E';
    text[n++] = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    text[n++] = static_cast<char>('0' + e / 10);
    text[n++] = static_cast<char>('0' + e % 10);
  } else {
    const uint64_t integer = magnitude / kMicro;
    uint64_t fraction = magnitude % kMicro;
    if (integer == 0) {
      text[n++] = '0';
    } else {
      n += Digits(integer, text + n);
    }
    if (fraction != 0 || spelling != Spelling::kBareInteger) {
      text[n++] = '.';
      if (fraction == 0) {
        text[n++] = '0';
      } else {
        int places = 6;
        while (fraction % 10 == 0) fraction /= 10, --places;
        for (int i = places - 1; i >= 0; --i) {
          text[n + i] = static_cast<char>('0' + fraction % 10);
          fraction /= 10;
        }
        n += places;
      }
    }
  }
  Put(w, std::string_view(text, static_cast<size_t>(n)));
  EndLine(w);
}

// The precision an entity's coordinates were drawn with: a power of ten of
// micro-units, so that 0 to 6 decimals occur (6 the most often).
int64_t PickQuantum(Random& r) {
  static constexpr int64_t kQuanta[] = {1, 1, 1, 1, 10, 100, 100, 1000, 1000, 10000, 100000, kMicro};
  return kQuanta[Below(r, sizeof kQuanta / sizeof kQuanta[0])];
}

int64_t Quantize(int64_t micro, int64_t quantum) {
  const int64_t half = quantum / 2;
  return (micro >= 0 ? (micro + half) / quantum : -((-micro + half) / quantum)) * quantum;
}

struct Generator {
  Writer& w;
  Random r;
  int64_t quantum = 1;
};

void PutCoordinate(Generator& g, int code, int64_t micro) {
  PutCode(g.w, code);
  if (OneIn(g.r, 100000)) {
    // The rounding noise some exporters leave where a zero was meant.
    const char* const kNoise[] = {"-2.2737368E-13", "1.110223E-16", "-7.105427E-15", "4.5E-11"};
    Put(g.w, kNoise[Below(g.r, 4)]);
    EndLine(g.w);
    return;
  }
  const int64_t value = Quantize(micro, g.quantum);
  Spelling spelling = Spelling::kFixed;
  if (OneIn(g.r, 2000)) {
    spelling = Spelling::kExponent;
  } else if (value % kMicro == 0 && OneIn(g.r, 4)) {
    spelling = Spelling::kBareInteger;
  }
  PutMicroValue(g.w, value, spelling);
}

struct Point3 {
  int64_t x, y, z;  // micro-units
};

void PutPoint(Generator& g, int index, const Point3& p) {
  PutCoordinate(g, 10 + index, p.x);
  PutCoordinate(g, 20 + index, p.y);
  PutCoordinate(g, 30 + index, p.z);
}

constexpr const char* kLayers[] = {"0", "WALLS", "TERRAIN", "PIPES", "ANNOTATION", "STEEL-FRAME"};
constexpr int kLayerColours[] = {7, 1, 3, 5, 2, 4};
constexpr int kLayerCount = sizeof kLayers / sizeof kLayers[0];

void StartEntity(Generator& g, const char* type, int layer) {
  PutGroup(g.w, 0, type);
  PutGroup(g.w, 8, kLayers[layer]);
}

// Somewhere in a site of ±60 km, mostly within a few km of the origin.
Point3 PickOrigin(Random& r) {
  const int64_t reach = OneIn(r, 8) ? 60000 : 3000;
  return {Between(r, -reach, reach) * kMicro + Between(r, 0, kMicro - 1),
          Between(r, -reach, reach) * kMicro + Between(r, 0, kMicro - 1),
          Between(r, -200, 900) * kMicro + Between(r, 0, kMicro - 1)};
}

// A smooth-looking height field from integer hashing: the same vertex of two
// neighbouring faces gets the same height.
int64_t Height(uint64_t salt, int64_t i, int64_t j, int64_t amplitude) {
  Random h{salt ^ (static_cast<uint64_t>(i) * 0x9E3779B1ull) ^ (static_cast<uint64_t>(j) << 32)};
  return static_cast<int64_t>(Below(h, static_cast<uint64_t>(2 * amplitude + 1))) - amplitude;
}

// Whether `pending` more bytes and the closing ENDSEC and EOF would reach the
// target: entities are added while not, so the drawing ends at or past it.
bool Full(const Generator& g, uint64_t target, uint64_t pending = 0) {
  const uint64_t closing = 3 + 6 + 3 + 3 + 4 * g.w.eol_size;  // "  0" ENDSEC "  0" EOF
  return g.w.written + pending + closing >= target;
}

// A patch of a surface mesh: a grid of 3DFACEs sharing their corners; some
// cells are triangles (the fourth corner repeats the third).
void PutMesh(Generator& g, uint64_t target) {
  const Point3 origin = PickOrigin(g.r);
  const int64_t step_x = Between(g.r, 100000, 50 * kMicro);
  const int64_t step_y = Between(g.r, 100000, 50 * kMicro);
  const int64_t amplitude = Between(g.r, 1000, 5 * kMicro);
  const uint64_t salt = NextRandom(g.r);
  const int columns = static_cast<int>(Between(g.r, 2, 10));
  const int rows = static_cast<int>(Between(g.r, 2, 10));
  const int layer = OneIn(g.r, 2) ? 2 : static_cast<int>(Below(g.r, kLayerCount));
  auto corner = [&](int i, int j) {
    return Point3{origin.x + i * step_x, origin.y + j * step_y,
                  origin.z + Height(salt, i, j, amplitude)};
  };
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      if (Full(g, target)) return;
      StartEntity(g, "3DFACE", layer);
      const Point3 c[4] = {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)};
      const bool triangle = OneIn(g.r, 10);
      for (int k = 0; k < 4; ++k) PutPoint(g, k, c[triangle && k == 3 ? 2 : k]);
    }
  }
}

// A 3D polyline (flag 8) of VERTEX entities (flag 32), closed by SEQEND.
void PutPolyline(Generator& g, uint64_t target) {
  const int layer = OneIn(g.r, 2) ? 3 : static_cast<int>(Below(g.r, kLayerCount));
  StartEntity(g, "POLYLINE", layer);
  PutIntGroup(g.w, 66, 1);
  PutPoint(g, 0, {0, 0, 0});
  PutIntGroup(g.w, 70, 8);
  Point3 p = PickOrigin(g.r);
  const int vertices = static_cast<int>(OneIn(g.r, 4) ? Between(g.r, 50, 400) : Between(g.r, 2, 40));
  for (int k = 0; k < vertices; ++k) {
    const uint64_t seqend = 3 + 6 + 3 + std::strlen(kLayers[layer]) + 4 * g.w.eol_size;
    if (k >= 2 && Full(g, target, seqend)) break;
    StartEntity(g, "VERTEX", layer);
    PutPoint(g, 0, p);
    PutIntGroup(g.w, 70, 32);
    p.x += Between(g.r, -20 * kMicro, 20 * kMicro);
    p.y += Between(g.r, -20 * kMicro, 20 * kMicro);
    p.z += Between(g.r, -2 * kMicro, 2 * kMicro);
  }
  StartEntity(g, "SEQEND", layer);
}

void PutLine(Generator& g) {
  const int layer = OneIn(g.r, 2) ? 1 : static_cast<int>(Below(g.r, kLayerCount));
  StartEntity(g, "LINE", layer);
  if (OneIn(g.r, 6)) PutIntGroup(g.w, 62, Between(g.r, 1, 255));
  const Point3 a = PickOrigin(g.r);
  const Point3 b{a.x + Between(g.r, -100 * kMicro, 100 * kMicro),
                 a.y + Between(g.r, -100 * kMicro, 100 * kMicro),
                 OneIn(g.r, 2) ? a.z : a.z + Between(g.r, -10 * kMicro, 10 * kMicro)};
  PutPoint(g, 0, a);
  PutPoint(g, 1, b);
}

void PutTextEntity(Generator& g) {
  StartEntity(g, "TEXT", 4);
  PutPoint(g, 0, PickOrigin(g.r));
  PutGroup(g.w, 40, OneIn(g.r, 2) ? "2.5" : "0.35");
  static constexpr const char* kWords[] = {"ROOM", "Elev.", "P-", "Pipe DN", "Grid", "Level"};
  std::string text = kWords[Below(g.r, sizeof kWords / sizeof kWords[0])];
  text += ' ';
  text += std::to_string(Below(g.r, 100000));
  PutGroup(g.w, 1, text);
  if (OneIn(g.r, 3)) PutIntGroup(g.w, 50, Between(g.r, 0, 359));
}

// A tilted extrusion for a third of the curves (its z never 0), else none.
void PutExtrusion(Generator& g) {
  if (!OneIn(g.r, 3)) return;
  PutCoordinate(g, 210, Between(g.r, -kMicro, kMicro));
  PutCoordinate(g, 220, Between(g.r, -kMicro, kMicro));
  PutCoordinate(g, 230, Between(g.r, kMicro / 10, kMicro) * (OneIn(g.r, 2) ? 1 : -1));
}

// A CIRCLE or an ARC of 0.5 to 200 units.
void PutCircle(Generator& g, bool arc) {
  StartEntity(g, arc ? "ARC" : "CIRCLE", static_cast<int>(Below(g.r, kLayerCount)));
  PutGroup(g.w, 100, "AcDbEntity");
  PutGroup(g.w, 100, "AcDbCircle");
  PutPoint(g, 0, PickOrigin(g.r));
  PutCoordinate(g, 40, Between(g.r, kMicro / 2, 200 * kMicro));
  PutExtrusion(g);
  if (arc) {
    PutGroup(g.w, 100, "AcDbArc");
    PutCoordinate(g, 50, Between(g.r, 0, 360 * kMicro));
    PutCoordinate(g, 51, Between(g.r, 0, 360 * kMicro));
  }
}

// A cubic SPLINE of 4 to 40 control points a few units to 50 apart, on a
// clamped uniform knot vector; a quarter of them by fit points only.
void PutSpline(Generator& g) {
  StartEntity(g, "SPLINE", static_cast<int>(Below(g.r, kLayerCount)));
  const int count = static_cast<int>(OneIn(g.r, 4) ? Between(g.r, 12, 40) : Between(g.r, 4, 12));
  const bool fit = OneIn(g.r, 4);
  PutGroup(g.w, 100, "AcDbEntity");
  PutGroup(g.w, 100, "AcDbSpline");
  PutIntGroup(g.w, 70, 8);
  PutIntGroup(g.w, 71, 3);
  PutIntGroup(g.w, 72, fit ? 0 : count + 4);
  PutIntGroup(g.w, 73, fit ? 0 : count);
  PutIntGroup(g.w, 74, fit ? count : 0);
  if (!fit) {
    for (int k = 0; k < count + 4; ++k) {
      PutIntGroup(g.w, 40, std::min(std::max(k - 3, 0), count - 3));
    }
  }
  Point3 p = PickOrigin(g.r);
  for (int k = 0; k < count; ++k) {
    PutPoint(g, fit ? 1 : 0, p);
    p.x += Between(g.r, 2 * kMicro, 50 * kMicro);
    p.y += Between(g.r, -50 * kMicro, 50 * kMicro);
    p.z += Between(g.r, -5 * kMicro, 5 * kMicro);
  }
}

void PutHeader(Writer& w, const char* version) {
  PutGroup(w, 0, "SECTION");
  PutGroup(w, 2, "HEADER");
  PutGroup(w, 9, "$ACADVER");
  PutGroup(w, 1, version);
  PutGroup(w, 9, "$INSBASE");
  PutGroup(w, 10, "0.0");
  PutGroup(w, 20, "0.0");
  PutGroup(w, 30, "0.0");
  PutGroup(w, 9, "$EXTMIN");
  PutGroup(w, 10, "1.0E+20");
  PutGroup(w, 20, "1.0E+20");
  PutGroup(w, 30, "1.0E+20");
  PutGroup(w, 9, "$EXTMAX");
  PutGroup(w, 10, "-1.0E+20");
  PutGroup(w, 20, "-1.0E+20");
  PutGroup(w, 30, "-1.0E+20");
  PutGroup(w, 9, "$LIMMIN");
  PutGroup(w, 10, "0.0");
  PutGroup(w, 20, "0.0");
  PutGroup(w, 9, "$LIMMAX");
  PutGroup(w, 10, "420.0");
  PutGroup(w, 20, "297.0");
  PutGroup(w, 0, "ENDSEC");

  PutGroup(w, 0, "SECTION");
  PutGroup(w, 2, "TABLES");
  PutGroup(w, 0, "TABLE");
  PutGroup(w, 2, "LTYPE");
  PutIntGroup(w, 70, 1);
  PutGroup(w, 0, "LTYPE");
  PutGroup(w, 2, "CONTINUOUS");
  PutIntGroup(w, 70, 0);
  PutGroup(w, 3, "Solid line");
  PutIntGroup(w, 72, 65);
  PutIntGroup(w, 73, 0);
  PutGroup(w, 40, "0.0");
  PutGroup(w, 0, "ENDTAB");
  PutGroup(w, 0, "TABLE");
  PutGroup(w, 2, "LAYER");
  PutIntGroup(w, 70, kLayerCount);
  for (int i = 0; i < kLayerCount; ++i) {
    PutGroup(w, 0, "LAYER");
    PutGroup(w, 2, kLayers[i]);
    PutIntGroup(w, 70, 0);
    PutIntGroup(w, 62, kLayerColours[i]);
    PutGroup(w, 6, "CONTINUOUS");
  }
  PutGroup(w, 0, "ENDTAB");
  PutGroup(w, 0, "TABLE");
  PutGroup(w, 2, "STYLE");
  PutIntGroup(w, 70, 1);
  PutGroup(w, 0, "STYLE");
  PutGroup(w, 2, "STANDARD");
  PutIntGroup(w, 70, 0);
  PutGroup(w, 40, "0.0");
  PutGroup(w, 41, "1.0");
  PutGroup(w, 50, "0.0");
  PutIntGroup(w, 71, 0);
  PutGroup(w, 42, "2.5");
  PutGroup(w, 3, "txt");
  PutGroup(w, 4, "");
  PutGroup(w, 0, "ENDTAB");
  PutGroup(w, 0, "ENDSEC");

  PutGroup(w, 0, "SECTION");
  PutGroup(w, 2, "BLOCKS");
  PutGroup(w, 0, "ENDSEC");
  PutGroup(w, 0, "SECTION");
  PutGroup(w, 2, "ENTITIES");
}

void PutEntities(Generator& g, uint64_t target, bool curves) {
  while (!Full(g, target)) {
    g.quantum = PickQuantum(g.r);
    if (curves) {
      // Coordinates of at least 3 decimals: a radius does not round to 0.
      g.quantum = std::min<int64_t>(g.quantum, 1000);
      const uint64_t pick = Below(g.r, 100);
      if (pick < 35) {
        PutCircle(g, false);
      } else if (pick < 70) {
        PutCircle(g, true);
      } else {
        PutSpline(g);
      }
      continue;
    }
    const uint64_t pick = Below(g.r, 100);
    if (pick < 30) {
      PutMesh(g, target);
    } else if (pick < 55) {
      PutPolyline(g, target);
    } else if (pick < 90) {
      PutLine(g);
    } else {
      PutTextEntity(g);
    }
  }
  PutGroup(g.w, 0, "ENDSEC");
  PutGroup(g.w, 0, "EOF");
}

bool ParseSize(const char* text, uint64_t* size) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return false;
  uint64_t scale = 1;
  if (*end == 'K' || *end == 'k') scale = 1ull << 10, ++end;
  else if (*end == 'M' || *end == 'm') scale = 1ull << 20, ++end;
  else if (*end == 'G' || *end == 'g') scale = 1ull << 30, ++end;
  if (*end != '\0' || value > (1ull << 40) / scale) return false;
  *size = value * scale;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      if (!ParseSize(argv[++i], &options->size)) return false;
    } else if (arg == "--seed" && i + 1 < argc) {
      char* end = nullptr;
      options->seed = std::strtoull(argv[++i], &end, 10);
      if (*end != '\0') return false;
    } else if (arg == "--lf") {
      options->lf_only = true;
    } else if (arg == "--curves") {
      options->curves = true;
    } else if (!options->output.empty() || (arg.size() > 1 && arg[0] == '-')) {
      return false;
    } else {
      options->output = arg;
    }
  }
  return !options->output.empty();
}

int Run(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "Usage: gen-drawing [--size BYTES[K|M|G]] [--seed N] [--lf] [--curves] OUTPUT\n");
    return 64;
  }
  const bool to_stdout = options.output == "-";
  std::FILE* file = to_stdout ? stdout : std::fopen(options.output.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "gen-drawing: cannot create %s: %s\n", options.output.c_str(),
                 std::strerror(errno));
    return 1;
  }
  Writer w;
  w.file = file;
  w.buffer.resize(kBufferBytes);
  if (options.lf_only) w.eol = "\n", w.eol_size = 1;
  Generator g{w, Random{options.seed}};
  PutHeader(w, options.curves ? "AC1015" : "AC1009");
  PutEntities(g, options.size, options.curves);
  Flush(w);
  const bool closed = to_stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
  if (w.failed || !closed) {
    std::fprintf(stderr, "gen-drawing: cannot write %s\n", options.output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace obl

int main(int argc, char** argv) { return obl::Run(argc, argv); }
