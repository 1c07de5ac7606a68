// The proxy graphics decoder on any bytes, and the explode mode on a
// drawing whose one ACAD_PROXY_ENTITY carries them. Checks, besides the
// sanitizers' own:
// - what the decoder gives holds together: a mesh has rows × columns
//   vertices, a shell's face list names only its vertices and its edge
//   and face flags are no more than its edges and faces;
// - the explode mode ends with success or a projection error (a number
//   too large to project), never another error; on success its output is
//   CR LF lines in code/value pairs ending in EOF (a text of the stream
//   breaks no line), and its summary leaves the entity out exactly when
//   the decoder found a fault or nothing to draw.
// The first input byte chooses the embedded polylines' release and the
// projection; the rest is the stream.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entities/explode.h"
#include "entities/proxy_graphics.h"
#include "fuzz_files.h"

namespace {

using obl_fuzz::MemoryFile;
using obl_fuzz::ReadWhole;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "proxy_graphics_fuzzer: %s\n", what);
  std::abort();
}

void CheckDecoded(const obl::ProxyGraphics& g) {
  for (const obl::ProxyPrimitive& p : g.primitives) {
    if (p.kind == obl::ProxyKind::kMesh &&
        p.points.size() != static_cast<size_t>(p.rows) * static_cast<size_t>(p.columns)) {
      Fail("a mesh whose vertices are not rows x columns");
    }
    if (p.kind != obl::ProxyKind::kShell) continue;
    size_t at = 0, edges = 0, faces = 0;
    while (at < p.faces.size()) {
      const int n = p.faces[at++];
      const size_t count = static_cast<size_t>(n < 0 ? -static_cast<long>(n) : n);
      if (count > p.faces.size() - at) Fail("a shell face past its list");
      for (size_t k = 0; k < count; ++k) {
        const int index = p.faces[at + k];
        if (index < 0 || static_cast<size_t>(index) >= p.points.size()) {
          Fail("a shell face naming a vertex it has not");
        }
      }
      at += count;
      edges += count;
      ++faces;
    }
    if (p.edge_visible.size() > edges || p.face_visible.size() > faces) {
      Fail("more shell flags than edges or faces");
    }
  }
}

// CR LF lines in code/value pairs, every code a number, EOF last.
void CheckOutput(const std::string& text) {
  size_t start = 0;
  bool code_line = true;
  std::string last_code, last_value;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) Fail("the output does not end in CR LF");
    const std::string line = text.substr(start, end - start);
    if (line.find_first_of("\r\n\x1a") != std::string::npos) Fail("a line end inside a line");
    if (code_line) {
      if (line.empty() || line.find_first_not_of(" 0123456789-") != std::string::npos) {
        Fail("a code line of the output is not a number");
      }
      last_code = line;
    } else {
      last_value = line;
    }
    code_line = !code_line;
    start = end + 2;
  }
  if (!code_line || last_code != "  0" || last_value != "EOF") Fail("no EOF last");
}

std::string Drawing(const std::vector<uint8_t>& stream, bool later) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\n";
  text += later ? "AC1027\n" : "AC1015\n";
  text +=
      "  0\nENDSEC\n  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nLAYER\n  0\nLAYER\n  2\n0\n"
      "  0\nLAYER\n  2\nWALLS\n  0\nENDTAB\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"
      "  0\nACAD_PROXY_ENTITY\n100\nAcDbEntity\n  8\n0\n100\nAcDbProxyEntity\n 90\n498\n";
  text += " 92\n" + std::to_string(stream.size()) + "\n";
  for (size_t i = 0; i < stream.size(); i += 127) {
    text += "310\n";
    for (size_t k = i; k < stream.size() && k < i + 127; ++k) {
      text += kHex[stream[k] >> 4];
      text += kHex[stream[k] & 15];
    }
    text += "\n";
  }
  text += " 93\n0\n  0\nENDSEC\n  0\nEOF\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t choice = provider.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> stream = provider.ConsumeRemainingBytes<uint8_t>();
  const bool later = (choice & 1) != 0;
  // A vector of exactly its size: a read past its end is the sanitizer's.
  const obl::ProxyGraphics decoded = obl::DecodeProxyGraphics(stream.data(), stream.size(), later);
  CheckDecoded(decoded);

  const std::string drawing = Drawing(stream, later);
  const int in_fd = MemoryFile("in"), out_fd = MemoryFile("out"),
            scratch_fd = MemoryFile("scratch");
  if (write(in_fd, drawing.data(), drawing.size()) != static_cast<ssize_t>(drawing.size())) {
    Fail("write failed");
  }
  if (lseek(in_fd, 0, SEEK_SET) != 0) Fail("cannot rewind the input");
  obl::TextFile in{in_fd, "in", false};
  obl::TextFile out{out_fd, "out", true};
  obl::TextFile scratch{scratch_fd, "scratch", true};
  obl::LineReader reader;
  obl::InitLineReader(&reader, &in);
  obl::OutputBuffer buffer;
  obl::InitOutputBuffer(&buffer, &out);
  obl::ExplodeSummary summary;
  const obl::ProjectionSetup setup = obl_fuzz::ChooseSetup(choice >> 1, choice);
  // Blocks may bring a few entities only (see explode_fuzzer.cc).
  const obl::RunError error =
      obl::ExplodeDrawing(reader, scratch, buffer, setup, &summary, 0, 100000);
  if (error.ok()) {
    if (!obl::FlushOutput(buffer)) Fail("the flush to a memory file failed");
    CheckOutput(ReadWhole(out_fd));
    const bool left_out = summary.left_out.count("ACAD_PROXY_ENTITY") != 0;
    const bool faulty =
        !decoded.fault.empty() || (decoded.primitives.empty() && decoded.infinite == 0);
    if (left_out != faulty) Fail("the entity left out where the decoder found no fault, or drawn");
  } else if (error.code != obl::kErrorDivideByZero && error.code != obl::kErrorOverflow &&
             error.code != obl::kErrorInvalidOperation) {
    std::fprintf(stderr, "error %d: %s\n", error.code, error.what.c_str());
    Fail("an error other than a projection's");
  }
  close(in_fd);
  (void)obl::CloseTextFile(&out);  // memory files
  (void)obl::CloseTextFile(&scratch);
  return 0;
}
