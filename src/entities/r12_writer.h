// The output of the explode mode: entities of a DXF R12 (AC1009) drawing,
// each point projected with the run's set-up and written as the default
// mode writes it (X, Y and the depth, 14 columns, 6 decimals), while the
// extents of everything written are kept for the header that follows.
// Texts and names from the input are written in the output's code page
// (entities/text_encoding.h).
#ifndef OBL_ENTITIES_R12_WRITER_H_
#define OBL_ENTITIES_R12_WRITER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "entities/r12_names.h"
#include "entities/text_encoding.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/point_kernel.h"
#include "projection/projection.h"

namespace obl {

// What every written entity carries besides its geometry.
struct EntityLook {
  std::string layer = "0";
  int colour = 256;      // 256 BYLAYER, 0 BYBLOCK
  std::string linetype;  // empty: BYLAYER
};

struct R12Writer {
  OutputBuffer* out = nullptr;
  const ProjectionSetup* setup = nullptr;
  PointKernel kernel;     // MakePointKernel(*setup)
  std::string file;       // the input, named in projection errors
  uint64_t entities = 0;  // entities begun (a polyline's vertices not counted)
  bool has_extents = false;
  long double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
  // Names the entities used, as the input has them, so that the tables
  // can name each one.
  std::set<std::string> layers, linetypes, styles;
  // The input's texts read and the output's written.
  TextEncoding text;
  // Names of layers, linetypes and styles (NameKind) in their R12 form,
  // and as the output writes them, by their input form: a few names serve
  // every entity.
  R12Names names[3];
  std::unordered_map<std::string, std::string> written_names[3];
  // The name of each kind written last, and how (a run of entities and
  // vertices on one layer).
  std::string last_name[3];
  const std::string* last_written[3] = {nullptr, nullptr, nullptr};
  // The layer and the linetype BeginEntity wrote last, already noted in
  // layers and linetypes: entities of one layer mostly follow each other,
  // so the next one's name costs a comparison, not a set lookup.
  std::string begun_name[2];
  const std::string* begun_written[2] = {nullptr, nullptr};
};

enum NameKind { kLayerName = 0, kLinetypeName = 1, kStyleName = 2 };

// The input's name of a layer, linetype or style as the output writes it:
// decoded, in its R12 form (entities/r12_names.h), in the output's code
// page.
const std::string& WrittenName(R12Writer& writer, NameKind kind, std::string_view name);

// A group code line: the code right-aligned in three columns.
bool WriteCode(OutputBuffer& out, int code);
bool WriteTextGroup(OutputBuffer& out, int code, std::string_view text);
bool WriteIntegerGroup(OutputBuffer& out, int code, long value);
// A real other than a coordinate (a height, an angle) in the same form.
bool WriteRealGroup(OutputBuffer& out, int code, long double value);
// A point of written values (not projected): codes base, base+10, base+20.
bool WriteRawPoint(OutputBuffer& out, int base, const long double value[3]);

// A text value of the input (a TEXT's string) in the output's code page.
bool WriteInputText(R12Writer& writer, int code, std::string_view value);
// The name of a layer (code 8), linetype (6) or style (7) as WrittenName
// gives it.
bool WriteInputName(R12Writer& writer, int code, std::string_view name);

// Starts an entity: group 0 type, then layer, linetype and colour when not
// BYLAYER; sub-entities (vertices, SEQEND) are begun with counted = false.
bool BeginEntity(R12Writer& writer, std::string_view type, const EntityLook& look,
                 bool counted = true);

// The world point p projected and written under codes base, base+10,
// base+20. A projection that fails is error 200, 205 or 207 on input line
// `line`.
RunError WritePoint(R12Writer& writer, int base, const Point4& p, uint64_t line);

// A polyline's own point, which R12 keeps at the origin: projected as the
// default mode projects it (the origin stays at the origin, its zeros
// signed by the set-up), and no part of the extents.
RunError WritePolylineOrigin(R12Writer& writer, uint64_t line);

// Projects p into out (and the extents), to be written later by
// WriteProjectedPoint: formatting a value right after the FPU stored it
// stalls the processor, so an entity's points are projected first.
RunError ProjectPoint(R12Writer& writer, const Point4& p, uint64_t line, long double out[3]);
bool WriteProjectedPoint(R12Writer& writer, int base, const long double projected[3]);

// Takes the written point p into the extents (a circle's reach, say, which
// is no point of its own).
void ExtendExtents(R12Writer& writer, const long double p[3]);

}  // namespace obl

#endif  // OBL_ENTITIES_R12_WRITER_H_
