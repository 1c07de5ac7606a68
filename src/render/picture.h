// The picture of a scene seen from above (down the Z axis, X to the right,
// Y up), hidden lines removed, written as PNG, SVG or PDF through cairo
// from one drawing code.
//
// The faces go into a depth buffer of `oversampling` samples per page unit
// in each direction; then every edge (the faces' own edges but for their
// hidden ones, lines, polylines, points, arcs) is judged against it per
// half sample and its seen stretches are drawn as vector paths, so SVG and
// PDF stay vector drawings and PNG is anti-aliased. A hidden edge two
// neighbouring faces share is drawn after all where the surface folds out
// of sight there (drawn_edges.h): a smooth side's outline, as a cylinder's
// two silhouettes. Nothing is hidden by a line. With wireframe every edge
// is drawn whole. With fill_faces each seen
// face is shaded lightly in its colour, as an image under the lines.
//
// Memory: the buffer (9 bytes a sample) and, for SVG and PDF, cairo's
// record of the paths drawn; the scene itself stays in its store.
#ifndef OBL_RENDER_PICTURE_H_
#define OBL_RENDER_PICTURE_H_

#include <cstddef>
#include <cstdint>

#include "platform/run_error.h"
#include "render/colour_table.h"
#include "render/page_fit.h"
#include "render/scene.h"

namespace obl {

enum class PictureFormat { kPng, kSvg, kPdf };

struct RenderOptions {
  PictureFormat format = PictureFormat::kPng;
  PageRequest page;
  Rgb background{255, 255, 255};
  double line_width = 1;  // page units
  bool wireframe = false;
  bool fill_faces = false;
  int oversampling = 2;  // at least 2: visibility is then finer than the output
};

struct RenderStats {
  PageFit fit;
  uint64_t faces = 0;   // faces written into the depth buffer
  uint64_t edges = 0;   // edges judged (segments and arcs)
  uint64_t pieces = 0;  // seen stretches drawn
  // Wall seconds: the faces into the depth buffer (reading them back
  // included), the edges read back and judged, cairo's stroking of the seen
  // pieces, and cairo's output of the file (PNG compression, SVG, PDF).
  double depth_seconds = 0, edge_seconds = 0, stroke_seconds = 0, encode_seconds = 0;
};

// Receives the picture's bytes in order; an error stops the drawing.
using PictureWriter = RunError (*)(void* context, const unsigned char* data, size_t size);

// The bytes the picture's buffers hold at once on a page of fit's size: the
// depth buffer's samples (8 bytes each, 9 with faces shaded), the PNG image
// and the faces' shades (4 bytes a pixel each). False when that, or a side
// of the depth buffer, passes what the arithmetic holds.
bool PictureBytes(const RenderOptions& options, const PageFit& fit, uint64_t* bytes);

// Draws the scene of store (read from its start) and hands the file's bytes
// to write. stats, if not null, receives the figures. A picture whose
// buffers need more than MemoryBoundBytes (platform/process.h) is error
// 203 before anything is allocated.
RunError RenderScene(SceneStore& store, const RenderOptions& options, PictureWriter write,
                     void* context, RenderStats* stats = nullptr);

}  // namespace obl

#endif  // OBL_RENDER_PICTURE_H_
