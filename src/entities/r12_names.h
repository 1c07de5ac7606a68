// The names of layers, linetypes and styles as R12 takes them: at most 31
// characters, of letters, digits, '$', '-' and '_'. A later drawing's name
// with other characters (a space, '/', ':', '*' and the like, which R12
// readers and ezdxf's audit refuse) is written with '_' for each of them,
// cut to 31 characters; characters beyond ASCII stay (they are written in
// the output's code page). Names are matched in any case, as DXF readers
// match them (each spelling is kept), and two different names never come
// out alike: a
// name whose form is taken already gets the first free counter at its end
// ("A_B", then "A_B0", "A_B1", ...), as ezdxf's R12 names are made.
#ifndef OBL_ENTITIES_R12_NAMES_H_
#define OBL_ENTITIES_R12_NAMES_H_

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace obl {

// The names of one kind (layers, say) met so far.
struct R12Names {
  // By the name as decoded (UTF-8), its R12 form (UTF-8 too).
  std::unordered_map<std::string, std::string> forms;
  // The forms given, in upper case, each with the upper case of the name
  // it was given to (its other spellings share it).
  std::map<std::string, std::string> taken;
  // The names whose form differs from them, in the order met: decoded
  // name, form.
  std::vector<std::pair<std::string, std::string>> changed;
};

// The R12 form of the decoded name, the same each time it is asked for.
const std::string& R12Name(R12Names& names, const std::string& name);

}  // namespace obl

#endif  // OBL_ENTITIES_R12_NAMES_H_
