/*
 * Tells a picture's format from the last four characters of its name; "PLAN.PNG" gives kPng.
 */
#include "run/picture_name.h"

namespace obl {
namespace {

// tail must be in lower case: just s is folded, and only its ASCII capitals.
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = s[s.size() - t.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != t[i]) return false;
  }
  return true;
}

}  // namespace

PictureEnding PictureNameEnding(const std::string& name) {
  if (EndsWith(name, ".png")) return PictureEnding::kPng;
  if (EndsWith(name, ".svg")) return PictureEnding::kSvg;
  if (EndsWith(name, ".pdf")) return PictureEnding::kPdf;
  return PictureEnding::kNone;
}

}  // namespace obl
