// Entities for the readers' tests, written as "code value" lines.
#ifndef OBL_TESTS_ENTITIES_MADE_ENTITY_H_
#define OBL_TESTS_ENTITIES_MADE_ENTITY_H_

#include <cstdint>
#include <sstream>
#include <string>

#include "entities/dxf_groups.h"

namespace obl {

// An entity of type from "code value" lines (blank lines skipped), at line
// 1 of its file, its groups' code lines numbered 2, 4, 6, ...
inline Entity Made(const std::string& type, const std::string& groups) {
  Entity e;
  e.type = type;
  e.line = 1;
  std::istringstream in(groups);
  std::string row;
  uint64_t line = 2;
  while (std::getline(in, row)) {
    const size_t start = row.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const size_t space = row.find(' ', start);
    AddGroup(&e, std::stoi(row.substr(start, space - start)),
             space == std::string::npos ? "" : row.substr(space + 1), line);
    line += 2;
  }
  return e;
}

}  // namespace obl

#endif  // OBL_TESTS_ENTITIES_MADE_ENTITY_H_
