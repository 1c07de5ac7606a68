// obl-render's own code on any bytes: the drawing read into a scene (the
// entities layer under it), the page fitted to it, the faces into the depth
// buffer, every edge judged against it, and cairo's picture of the seen
// pieces, on small pages of random sizes, margins and options, with
// nothing written to a file (the scene kept in memory, the picture's bytes
// dropped). Checks, besides the sanitizers' own:
// - a drawing that cannot be read fails with the readers' codes (106, 107,
//   108, or 203 for one that asks for too much) and the line it names is
//   one of the input's, else 0;
// - the page is the size asked for, or, with the width alone, has that as
//   its long side, the other side at least 1;
// - the picture is what its format begins with (PNG, SVG, PDF), and two
//   renderings of the same scene give the same bytes.
// The first four input bytes choose the page and the options; the rest is
// the drawing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text_file.h"
#include "render/picture.h"
#include "render/scene.h"
#include "render/scene_reader.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "render_fuzzer: %s\n", what);
  std::abort();
}

struct Text {
  const char* data;
  size_t size;
  size_t at = 0;
};

obl::RunError ReadText(void* context, char* buffer, size_t capacity, size_t* got) {
  auto& text = *static_cast<Text*>(context);
  *got = std::min(capacity, text.size - text.at);
  if (*got > 0) std::memcpy(buffer, text.data + text.at, *got);
  text.at += *got;
  return {};
}

obl::RunError Keep(void* context, const unsigned char* data, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  return {};
}

uint64_t LineCount(const std::string& text) {
  uint64_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
    }
  }
  return lines + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t width = provider.ConsumeIntegral<uint8_t>();
  const uint8_t height = provider.ConsumeIntegral<uint8_t>();
  const uint8_t margin = provider.ConsumeIntegral<uint8_t>();
  const uint8_t flags = provider.ConsumeIntegral<uint8_t>();
  const std::string drawing = provider.ConsumeRemainingBytesAsString();

  obl::RenderOptions options;
  options.page.width = 1 + width % 48;
  options.page.height = (flags & 1) ? height % 48 : 0;
  options.page.margin = margin % 12 + (margin >> 7) * 0.5;
  options.wireframe = (flags & 2) != 0;
  options.fill_faces = (flags & 4) != 0;
  options.oversampling = 2 + ((flags >> 3) & 1);
  options.line_width = (flags & 16) ? 0.25 : 1.5;
  static constexpr obl::PictureFormat kFormats[] = {
      obl::PictureFormat::kPng, obl::PictureFormat::kPng, obl::PictureFormat::kSvg,
      obl::PictureFormat::kPdf};
  options.format = kFormats[(flags >> 5) & 3];

  Text text{drawing.data(), drawing.size()};
  obl::TextFile in;
  in.name = "in";
  in.read_from = ReadText;
  in.memory_context = &text;
  obl::LineReader reader;
  obl::InitLineReader(&reader, &in, (flags & 128) ? 64 : 1 << 16);
  obl::SceneStore store;
  obl::OpenSceneStoreInMemory(&store);
  obl::SceneReadStats stats;
  const obl::RunError read = obl::ReadDrawingScene(reader, "in", store, &stats);
  if (!read.ok()) {
    const int code = read.code;
    if (code != obl::kErrorBadNumber && code != obl::kErrorBadStructure &&
        code != obl::kErrorNotAsciiDrawing && code != obl::kErrorOutOfMemory) {
      std::fprintf(stderr, "%s\n", obl::DescribeRunError(read).c_str());
      Fail("the drawing fails with another code than a reader's");
    }
    if (read.line > LineCount(drawing)) Fail("the error names a line the drawing does not have");
    return 0;
  }

  std::string picture, again;
  obl::RenderStats render_stats;
  if (!obl::RenderScene(store, options, Keep, &picture, &render_stats).ok()) {
    Fail("a picture in memory failed");
  }
  const obl::PageFit& fit = render_stats.fit;
  if (options.page.height > 0) {
    if (fit.width != options.page.width || fit.height != options.page.height) {
      Fail("the page is not the size asked for");
    }
  } else if (std::max(fit.width, fit.height) != options.page.width ||
             std::min(fit.width, fit.height) < 1) {
    Fail("the page's long side is not the width asked for");
  }
  static const char* const kSignatures[] = {"\x89PNG", "<?xml", "%PDF"};
  const char* signature = kSignatures[static_cast<int>(options.format)];
  if (picture.compare(0, std::strlen(signature), signature) != 0) {
    Fail("the picture does not begin as its format does");
  }
  // PDF and SVG carry the time or ids of their making; a PNG is the pixels.
  if (options.format == obl::PictureFormat::kPng) {
    if (!obl::RenderScene(store, options, Keep, &again).ok() || again != picture) {
      Fail("the same scene drawn twice differs");
    }
  }
  obl::CloseSceneStore(&store);
  return 0;
}
