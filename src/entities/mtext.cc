#include "entities/mtext.h"

#include <utility>

namespace obl {
namespace {

// The stacked text of \S up to its ';': the first divider (^, / or #) drawn
// as '/', a character after a backslash taken as it is.
void AppendStack(std::string_view body, std::string* line) {
  bool divided = false;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      *line += body[++i];
    } else if (!divided && (c == '^' || c == '/' || c == '#')) {
      *line += '/';
      divided = true;
    } else {
      *line += c;
    }
  }
}

}  // namespace

std::vector<std::string> MTextLines(std::string_view content) {
  std::vector<std::string> lines;
  if (content.empty()) return lines;
  std::string line;
  const auto end_line = [&] {
    lines.push_back(std::move(line));
    line.clear();
  };
  // The index after the ';' that ends a code's value at from (or the end).
  const auto after_value = [&](size_t from) {
    const size_t semicolon = content.find(';', from);
    return semicolon == std::string_view::npos ? content.size() : semicolon + 1;
  };
  size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    const bool last = i + 1 == content.size();
    if (c == '{' || c == '}') {
      ++i;
    } else if (c == '^' && !last) {
      const char next = content[i + 1];
      if (next == 'J') {
        end_line();
      } else if (next == 'I') {
        line += ' ';
      } else if (next == ' ') {
        line += '^';
      } else if (next < '@' || next > '_') {
        line += '^';  // no caret code: the next character is read on its own
        ++i;
        continue;
      }  // other control characters have no picture
      i += 2;
    } else if (c != '\\' || last) {
      line += c;
      ++i;
    } else {
      const char code = content[i + 1];
      switch (code) {
        case 'P':
        case 'N':
        case 'X':
          end_line();
          i += 2;
          break;
        case '~':
          line += ' ';
          i += 2;
          break;
        case '\\':
        case '{':
        case '}':
          line += code;
          i += 2;
          break;
        case 'L':
        case 'l':
        case 'O':
        case 'o':
        case 'K':
        case 'k':
          i += 2;
          break;
        case 'f':
        case 'F':
        case 'H':
        case 'C':
        case 'c':
        case 'Q':
        case 'W':
        case 'T':
        case 'A':
        case 'p':
          i = after_value(i + 2);
          break;
        case 'S': {
          const size_t next = after_value(i + 2);
          const size_t body_end = next > i + 2 && content[next - 1] == ';' ? next - 1 : next;
          AppendStack(content.substr(i + 2, body_end - (i + 2)), &line);
          i = next;
          break;
        }
        default:
          line += c;
          line += code;
          i += 2;
      }
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

MTextLinePlace PlaceMTextLine(int attachment, int line, int line_count, long double height,
                              long double spacing_factor) {
  if (attachment < 1 || attachment > 9) attachment = 1;
  const long double pitch = height * spacing_factor * 5 / 3;
  const int row = (attachment - 1) / 3;
  MTextLinePlace place;
  place.horizontal = (attachment - 1) % 3;
  if (row == 0) {
    place.y = -(height + line * pitch);
  } else if (row == 1) {
    place.y = (height + (line_count - 1) * pitch) / 2 - height - line * pitch;
  } else {
    place.y = (line_count - 1 - line) * pitch;
  }
  return place;
}

}  // namespace obl
