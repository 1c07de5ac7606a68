#include "entities/r12_names.h"

#include <string>

namespace obl {
namespace {

constexpr size_t kMostCharacters = 31;

bool TakenAsIs(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '-' || c == '_';
}

// Upper case of the ASCII letters only: the key readers match names by.
std::string Key(const std::string& form) {
  std::string key = form;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The first count characters of UTF-8 text (a character: a byte that does
// not continue one).
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t end = 0, seen = 0;
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    ++end;
  }
  return text.substr(0, end);
}

}  // namespace

const std::string& R12Name(R12Names& names, const std::string& name) {
  if (const auto it = names.forms.find(name); it != names.forms.end()) return it->second;
  // No name is no name in R12 too (a TEXT whose style is left empty).
  if (name.empty()) return names.forms.emplace(name, name).first->second;
  std::string form;
  for (char c : name) form += static_cast<unsigned char>(c) >= 0x80 || TakenAsIs(c) ? c : '_';
  form = FirstCharacters(form, kMostCharacters);
  // Another name whose form is this one, in any case, had it first.
  const std::string owner = Key(name), first = form;
  for (unsigned counter = 0;; ++counter) {
    const auto it = names.taken.find(Key(form));
    if (it == names.taken.end() || it->second == owner) break;
    const std::string end = std::to_string(counter);
    form = FirstCharacters(first, kMostCharacters - end.size()) + end;
  }
  names.taken.emplace(Key(form), owner);
  if (form != name) names.changed.emplace_back(name, form);
  return names.forms.emplace(name, std::move(form)).first->second;
}

}  // namespace obl
