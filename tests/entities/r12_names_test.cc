#include "entities/r12_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace obl {
namespace {

TEST(R12Name, MapsWhatR12RefusesAndKeepsDifferentNamesDifferent) {
  R12Names names;
  // In the order met: each name and the form it gets.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WALLS", "WALLS"},
      {"Walls", "Walls"},  // the same name in another case: its spelling kept
      {"A B", "A_B"},
      {"a b", "a_b"},   // the same as "A B"
      {"A_B", "A_B0"},  // another name: the form "A_B" is taken
      {"A:B", "A_B1"},
      {"x/y*z", "x_y_z"},
      {"$dim-1_", "$dim-1_"},
      {"W\xC3\xA4nde", "W\xC3\xA4nde"},  // beyond ASCII: kept
      {"", ""},
      {std::string(40, 'L'), std::string(31, 'L')},
      {std::string(35, 'L') + "!", std::string(30, 'L') + "0"},
      {"\xC3\xA4" + std::string(35, 'b'), "\xC3\xA4" + std::string(30, 'b')},
  };
  for (const auto& [name, form] : cases) EXPECT_EQ(R12Name(names, name), form) << name;
  // Asked again, each gets the same form; no two names share one.
  std::set<std::string> seen;
  for (const auto& [name, form] : cases) {
    EXPECT_EQ(R12Name(names, name), form);
    std::string key = form;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "Walls" || name == "a b") continue;  // spellings of names before them
    EXPECT_TRUE(seen.insert(key).second) << form;
  }
  std::vector<std::string> changed;
  for (const auto& [name, form] : names.changed) changed.push_back(name);
  EXPECT_EQ(changed, (std::vector<std::string>{"A B", "a b", "A_B", "A:B", "x/y*z",
                                               std::string(40, 'L'), std::string(35, 'L') + "!",
                                               "\xC3\xA4" + std::string(35, 'b')}));
}

}  // namespace
}  // namespace obl
