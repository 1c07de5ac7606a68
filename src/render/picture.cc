#include "render/picture.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "render/depth_buffer.h"
#include "render/drawn_edges.h"
#include "render/edge_visibility.h"

namespace obl {
namespace {

// Segments in one cairo path before it is stroked: keeps cairo's path small.
constexpr size_t kSegmentsPerStroke = 4096;

double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct StreamState {
  PictureWriter write = nullptr;
  void* context = nullptr;
  RunError error;
};

cairo_status_t WriteToStream(void* closure, const unsigned char* data, unsigned int length) {
  auto* state = static_cast<StreamState*>(closure);
  if (!state->error.ok()) return CAIRO_STATUS_WRITE_ERROR;
  state->error = state->write(state->context, data, length);
  return state->error.ok() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

RunError CairoError(cairo_status_t status) {
  RunError error;
  error.code = status == CAIRO_STATUS_NO_MEMORY ? kErrorOutOfMemory : kErrorShortWrite;
  error.operation = Operation::kWrite;
  error.what = std::string("cannot draw the picture: ") + cairo_status_to_string(status);
  return error;
}

// The drawing in buffer coordinates: page coordinates times the oversampling,
// depth from the scene's nearest-to-farthest range start.
struct Placement {
  PageFit fit;
  double samples = 2;  // samples per page unit
  double min_z = 0;
};

Vec3 ToBuffer(const Placement& p, const Vec3& v) {
  return {PageX(p.fit, v.x) * p.samples, PageY(p.fit, v.y) * p.samples, v.z - p.min_z};
}

// A seen piece waiting to be stroked, page coordinates: a straight piece
// from (x0, y0) to (x1, y1), or an arc about (x0, y0) of the radius from
// angle x1 to y1 (y down, drawn clockwise).
struct Piece {
  double x0, y0, x1, y1, radius;
  bool arc;
};

// Seen pieces are gathered in one colour and stroked together: the
// judgement and cairo's work are then timed apart, and cairo's path stays
// small.
struct Painter {
  cairo_t* cr = nullptr;
  Rgb background;
  int colour = -1;
  std::vector<Piece> pieces;
  DrawnEdges drawn;
  FoldEdges folds;
  double tolerance = 0;  // page units a corner of a chain may be left out by
  double stroke_seconds = 0;
};

struct Point2 {
  double x, y;
};

double SquaredDistanceToSegment(Point2 p, Point2 a, Point2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// A chain of joined pieces on its way into cairo's path. With a tolerance,
// a corner that lies within it of the line from the chain's last corner
// drawn to the next one is left out: a polyline of many corners closer
// together than a pixel costs cairo one join per corner for no pixel of
// difference.
struct Chain {
  cairo_t* cr = nullptr;
  double tolerance2 = 0;  // squared; 0: every corner drawn
  bool open = false;
  Point2 anchor{0, 0};  // the last corner given to cairo
  Point2 pending[32];   // corners after it not drawn yet, in order
  int pending_count = 0;
};

void EmitPending(Chain& chain) {
  if (chain.pending_count == 0) return;
  const Point2 last = chain.pending[chain.pending_count - 1];
  cairo_line_to(chain.cr, last.x, last.y);
  chain.anchor = last;
  chain.pending_count = 0;
}

void EndChain(Chain& chain) {
  EmitPending(chain);
  chain.open = false;
}

void ChainTo(Chain& chain, Point2 q) {
  if (chain.pending_count == 32) EmitPending(chain);
  if (chain.pending_count > 0) {
    bool within = chain.tolerance2 > 0;
    for (int i = 0; within && i < chain.pending_count; ++i) {
      within = SquaredDistanceToSegment(chain.pending[i], chain.anchor, q) <= chain.tolerance2;
    }
    if (!within) EmitPending(chain);
  }
  chain.pending[chain.pending_count++] = q;
}

void Flush(Painter& painter) {
  if (painter.pieces.empty()) return;
  const double start = Seconds();
  cairo_t* cr = painter.cr;
  // A piece that starts where the one before ended goes on with its path:
  // one joined path strokes faster than separately capped pieces and covers
  // the same pixels (round joins, round caps).
  Chain chain;
  chain.cr = cr;
  chain.tolerance2 = painter.tolerance * painter.tolerance;
  Point2 end{0, 0};
  for (const Piece& p : painter.pieces) {
    if (p.arc) {
      EndChain(chain);
      cairo_new_sub_path(cr);
      cairo_arc_negative(cr, p.x0, p.y0, p.radius, p.x1, p.y1);
      continue;
    }
    if (!chain.open || p.x0 != end.x || p.y0 != end.y) {
      EndChain(chain);
      cairo_move_to(cr, p.x0, p.y0);
      chain.open = true;
      chain.anchor = {p.x0, p.y0};
    }
    end = {p.x1, p.y1};
    ChainTo(chain, end);
  }
  EndChain(chain);
  cairo_stroke(cr);
  painter.pieces.clear();
  painter.stroke_seconds += Seconds() - start;
}

void AddPiece(Painter& painter, const Piece& piece) {
  painter.pieces.push_back(piece);
  if (painter.pieces.size() >= kSegmentsPerStroke) Flush(painter);
}

void UseColour(Painter& painter, int colour) {
  if (colour == painter.colour) return;
  Flush(painter);
  const Rgb c = IndexColour(colour, painter.background);
  cairo_set_source_rgb(painter.cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  painter.colour = colour;
}

struct EdgeJudge {
  const DepthBuffer* buffer = nullptr;  // null: wireframe
  double bias = 0;
  std::vector<SeenRun> runs;
};

void JudgeSegment(EdgeJudge& judge, const Vec3& a, const Vec3& b) {
  if (judge.buffer == nullptr) {
    judge.runs.assign(1, SeenRun{0, 1});
  } else {
    SegmentVisibleRuns(*judge.buffer, a, b, judge.bias, &judge.runs);
  }
}

// Draws the seen pieces of the segment a-b (buffer coordinates), judged
// where it lies or, with off, moved by off first.
void DrawSegment(Painter& painter, EdgeJudge& judge, const Placement& place, const Vec3& a,
                 const Vec3& b, RenderStats& stats, const Vec3* off = nullptr) {
  if (SeenBefore(painter.drawn, a, b, painter.colour)) return;
  if (off == nullptr) {
    JudgeSegment(judge, a, b);
  } else {
    JudgeSegment(judge, {a.x + off->x, a.y + off->y, a.z}, {b.x + off->x, b.y + off->y, b.z});
  }
  ++stats.edges;
  const double k = place.samples;
  // The ends themselves where a piece reaches them, so that the next
  // segment's piece can join on exactly.
  auto x_at = [&](double t) { return (t == 0 ? a.x : t == 1 ? b.x : a.x + t * (b.x - a.x)) / k; };
  auto y_at = [&](double t) { return (t == 0 ? a.y : t == 1 ? b.y : a.y + t * (b.y - a.y)) / k; };
  for (const SeenRun& run : judge.runs) {
    AddPiece(painter, {x_at(run.from), y_at(run.from), x_at(run.to), y_at(run.to), 0, false});
    ++stats.pieces;
  }
}

// Where the face's corners lie of its edge from corner i in the picture:
// the cross product with the corner farthest from the edge's line.
double SideOfEdge(const Vec3* corners, int count, int i) {
  const Vec3& a = corners[i];
  const Vec3& b = corners[(i + 1) % count];
  double side = 0;
  for (int k = 0; k < count; ++k) {
    const Vec3& c = corners[k];
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(cross) > std::fabs(side)) side = cross;
  }
  return side;
}

void DrawFaceEdges(Painter& painter, EdgeJudge& judge, const Placement& place,
                   const SceneFace& face, RenderStats& stats) {
  UseColour(painter, face.colour);
  Vec3 corners[4];
  for (int i = 0; i < face.corner_count; ++i) corners[i] = ToBuffer(place, face.corners[i]);
  for (int i = 0; i < face.corner_count; ++i) {
    const Vec3& a = corners[i];
    const Vec3& b = corners[(i + 1) % face.corner_count];
    if (a.x == b.x && a.y == b.y) continue;  // a repeated corner, or an edge seen end-on
    if ((face.hidden_edges & (1u << i)) == 0) {
      DrawSegment(painter, judge, place, a, b, stats);
      continue;
    }
    // A hidden edge is drawn only where it is a fold of the surface. Its
    // faces there are nearly edge-on, their depth too steep to tell their
    // own border from what they hide: it is judged a sample off itself,
    // away from them, where only what lies beyond the outline is.
    const double side = SideOfEdge(corners, face.corner_count, i);
    if (!IsFold(painter.folds, a, b, side)) continue;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double away = (side > 0 ? 1 : -1) / std::sqrt(dx * dx + dy * dy);
    const Vec3 off{dy * away, -dx * away, 0};
    DrawSegment(painter, judge, place, a, b, stats, &off);
  }
}

void DrawPath(Painter& painter, EdgeJudge& judge, const Placement& place, const ScenePath& path,
              RenderStats& stats) {
  UseColour(painter, path.colour);
  if (path.points.size() == 1) {
    const Vec3 p = ToBuffer(place, path.points[0]);
    DrawSegment(painter, judge, place, p, p, stats);
    return;
  }
  const size_t n = path.points.size();
  const size_t segments = path.closed && n > 2 ? n : n - 1;
  Vec3 a = ToBuffer(place, path.points[0]);
  for (size_t i = 0; i < segments; ++i) {
    const Vec3 b = ToBuffer(place, path.points[(i + 1) % n]);
    DrawSegment(painter, judge, place, a, b, stats);
    a = b;
  }
}

void DrawArc(Painter& painter, EdgeJudge& judge, const Placement& place, const SceneArc& arc,
             RenderStats& stats) {
  UseColour(painter, arc.colour);
  const Vec3 centre = ToBuffer(place, arc.centre);
  const double radius = arc.radius * place.fit.scale * place.samples;
  if (judge.buffer == nullptr) {
    judge.runs.assign(1, SeenRun{0, 1});
  } else {
    ArcVisibleRuns(*judge.buffer, centre, radius, arc.start, arc.end, judge.bias, &judge.runs);
  }
  ++stats.edges;
  const double k = place.samples;
  const double sweep = arc.end - arc.start;
  for (const SeenRun& run : judge.runs) {
    // Page y runs down, so the counterclockwise arc turns the other way.
    AddPiece(painter, {centre.x / k, centre.y / k, -(arc.start + run.from * sweep),
                       -(arc.start + run.to * sweep), radius / k, true});
    ++stats.pieces;
  }
}

// The light shades of the nearest faces, one page unit a pixel: each pixel
// is the mean of its samples, background where no face is.
cairo_surface_t* FaceShades(const DepthBuffer& buffer, int samples, int width, int height,
                            Rgb background) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return image;
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  Rgb shades[256];
  shades[0] = background;
  for (int i = 1; i < 256; ++i) shades[i] = LightShade(IndexColour(i, background), background);
  const int n = samples * samples;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      int r = 0, g = 0, b = 0;
      for (int sy = 0; sy < samples; ++sy) {
        const size_t base =
            static_cast<size_t>(y * samples + sy) * buffer.width + static_cast<size_t>(x) * samples;
        for (int sx = 0; sx < samples; ++sx) {
          const Rgb& c = shades[buffer.colour[base + sx]];
          r += c.r, g += c.g, b += c.b;
        }
      }
      row[x] = (static_cast<uint32_t>((r + n / 2) / n) << 16) |
               (static_cast<uint32_t>((g + n / 2) / n) << 8) |
               static_cast<uint32_t>((b + n / 2) / n);
    }
  }
  cairo_surface_mark_dirty(image);
  return image;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

bool PictureBytes(const RenderOptions& options, const PageFit& fit, uint64_t* bytes) {
  const uint64_t k = static_cast<uint64_t>(std::max(2, options.oversampling));
  const uint64_t width = fit.width > 0 ? static_cast<uint64_t>(fit.width) : 0;
  const uint64_t height = fit.height > 0 ? static_cast<uint64_t>(fit.height) : 0;
  uint64_t columns = 0, rows = 0, samples = 0, depth = 0, pixels = 0, images = 0;
  const bool need_buffer = !options.wireframe || options.fill_faces;
  const uint64_t per_sample = need_buffer ? (options.fill_faces ? 9 : 8) : 0;
  const uint64_t per_pixel =
      (options.format == PictureFormat::kPng ? 4 : 0) + (options.fill_faces ? 4 : 0);
  if (__builtin_mul_overflow(width, k, &columns) || __builtin_mul_overflow(height, k, &rows) ||
      columns > INT_MAX || rows > INT_MAX || __builtin_mul_overflow(columns, rows, &samples) ||
      __builtin_mul_overflow(samples, per_sample, &depth) ||
      __builtin_mul_overflow(width, height, &pixels) ||
      __builtin_mul_overflow(pixels, per_pixel, &images) ||
      __builtin_add_overflow(depth, images, bytes)) {
    return false;
  }
  return true;
}

RunError RenderScene(SceneStore& store, const RenderOptions& options, PictureWriter write,
                     void* context, RenderStats* stats_out) {
  RenderStats stats;
  Placement place;
  place.fit = FitPage(store.bounds, options.page);
  place.samples = std::max(2, options.oversampling);
  place.min_z = store.bounds.empty ? 0 : store.bounds.min_z;
  stats.fit = place.fit;
  const int k = static_cast<int>(place.samples);
  // Asked for in full, a picture past the memory there is would be
  // granted by the kernel's overcommitting and then killed as it is drawn.
  uint64_t bytes = 0;
  const uint64_t bound = MemoryBoundBytes();
  if (!PictureBytes(options, place.fit, &bytes) || bytes > bound) {
    RunError error;
    error.code = kErrorOutOfMemory;
    error.operation = Operation::kWrite;
    const std::string need =
        bytes > bound ? std::to_string(bytes >> 20) + " MiB" : std::string("more than 2^64 bytes");
    error.what = "out of memory: a " + std::to_string(place.fit.width) + " x " +
                 std::to_string(place.fit.height) + " picture needs " + need + ", more than the " +
                 std::to_string(bound >> 20) + " MiB this process can have";
    return error;
  }

  double mark = Seconds();
  // First the faces into the depth buffer.
  DepthBuffer buffer;
  const bool need_buffer = !options.wireframe || options.fill_faces;
  ScenePrimitive primitive;
  if (need_buffer) {
    InitDepthBuffer(&buffer, place.fit.width * k, place.fit.height * k, options.fill_faces);
    RunError error = RewindScene(store);
    if (!error.ok()) return error;
    while (NextPrimitive(store, &primitive)) {
      if (primitive.kind != PrimitiveKind::kFace) continue;
      Vec3 corners[4];
      for (int i = 0; i < primitive.face.corner_count; ++i) {
        corners[i] = ToBuffer(place, primitive.face.corners[i]);
      }
      RasterizeFace(buffer, corners, primitive.face.corner_count, primitive.face.colour);
      ++stats.faces;
    }
    if (!store.error.ok()) return store.error;
  }

  stats.depth_seconds = Seconds() - mark;
  mark = Seconds();

  StreamState stream{write, context, {}};
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
  const double w = place.fit.width, h = place.fit.height;
  switch (options.format) {
    case PictureFormat::kPng:
      surface.reset(
          cairo_image_surface_create(CAIRO_FORMAT_RGB24, place.fit.width, place.fit.height));
      break;
    case PictureFormat::kSvg:
      surface.reset(cairo_svg_surface_create_for_stream(WriteToStream, &stream, w, h));
      break;
    case PictureFormat::kPdf:
      surface.reset(cairo_pdf_surface_create_for_stream(WriteToStream, &stream, w, h));
      break;
  }
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return CairoError(cairo_surface_status(surface.get()));
  }
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  const Rgb bg = options.background;
  cairo_set_source_rgb(cr.get(), bg.r / 255.0, bg.g / 255.0, bg.b / 255.0);
  cairo_paint(cr.get());

  if (options.fill_faces) {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> shades(
        FaceShades(buffer, k, place.fit.width, place.fit.height, bg));
    if (cairo_surface_status(shades.get()) != CAIRO_STATUS_SUCCESS) {
      return CairoError(cairo_surface_status(shades.get()));
    }
    cairo_set_source_surface(cr.get(), shades.get(), 0, 0);
    cairo_paint(cr.get());
  }

  // Then every edge against the buffer.
  cairo_set_line_width(cr.get(), options.line_width);
  cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
  Painter painter;
  painter.cr = cr.get();
  painter.background = bg;
  painter.pieces.reserve(kSegmentsPerStroke);
  // A twentieth of a pixel is below what anti-aliasing shows; SVG and PDF
  // keep every corner, since they may be looked at closely.
  if (options.format == PictureFormat::kPng) painter.tolerance = 0.05;
  // Enough for the edges of a few rows of a mesh's faces.
  InitDrawnEdges(&painter.drawn, 12);
  InitFoldEdges(&painter.folds, 12);
  EdgeJudge judge;
  if (!options.wireframe) judge.buffer = &buffer;
  const double depth_range = store.bounds.empty ? 0 : store.bounds.max_z - store.bounds.min_z;
  // The depths are kept as floats: a point on a face must not be hidden by
  // the face's own rounding.
  judge.bias = 1e-5 * std::max(depth_range, 1e-300);
  RunError error = RewindScene(store);
  if (!error.ok()) return error;
  while (NextPrimitive(store, &primitive)) {
    switch (primitive.kind) {
      case PrimitiveKind::kFace:
        DrawFaceEdges(painter, judge, place, primitive.face, stats);
        break;
      case PrimitiveKind::kPath:
        DrawPath(painter, judge, place, primitive.path, stats);
        break;
      case PrimitiveKind::kArc:
        DrawArc(painter, judge, place, primitive.arc, stats);
        break;
    }
  }
  if (!store.error.ok()) return store.error;
  Flush(painter);
  // The buffer is no longer needed while cairo writes the file.
  buffer = DepthBuffer();
  stats.stroke_seconds = painter.stroke_seconds;
  stats.edge_seconds = Seconds() - mark - stats.stroke_seconds;
  mark = Seconds();

  cairo_show_page(cr.get());
  cr.reset();
  if (options.format == PictureFormat::kPng) {
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(surface.get(), WriteToStream, &stream);
    if (!stream.error.ok()) return stream.error;
    if (status != CAIRO_STATUS_SUCCESS) return CairoError(status);
  } else {
    cairo_surface_finish(surface.get());
    if (!stream.error.ok()) return stream.error;
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      return CairoError(cairo_surface_status(surface.get()));
    }
  }
  stats.encode_seconds = Seconds() - mark;
  if (stats_out != nullptr) *stats_out = stats;
  return {};
}

}  // namespace obl
