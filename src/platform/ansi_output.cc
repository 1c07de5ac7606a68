/*
 * Turns cursor positions, PC colour attributes and character codes into terminal bytes appended to
 * the caller's string. ChooseOutputProfile settles the style, line character and bold handling
 * that the later calls branch on; no state is kept between them. AppendCursorTo takes no profile
 * and writes its escape in any style, so callers must leave it out for plain output.
 */
#include "platform/ansi_output.h"

#include <cstring>

namespace obl {
namespace {

// PC colours count bit 0 as blue and bit 2 as red; ANSI the other way round.
int AnsiHue(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc >> 2) & 1); }

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

OutputProfile ChooseOutputProfile(bool stdout_is_tty, const char* term, const char* no_color,
                                  const char* codeset, int terminal_rows) {
  OutputProfile profile;
  // IsSet comes first because strcmp must not get a null term.
  if (!stdout_is_tty || !IsSet(term) || std::strcmp(term, "dumb") == 0) {
    profile.style = OutputStyle::kPlain;
    profile.line_charset = LineCharset::kAscii;
    return profile;
  }
  profile.style = IsSet(no_color) ? OutputStyle::kAnsiNoColor : OutputStyle::kAnsi;
  bool utf8 = codeset != nullptr &&
              (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  profile.line_charset = utf8 ? LineCharset::kUtf8 : LineCharset::kDecGraphics;
  profile.bright_by_bold = std::strcmp(term, "linux") == 0;
  // Only lowers the default of 25: 24 gives 24, while 50 or an unknown 0 leaves 25.
  if (terminal_rows > 0 && terminal_rows < profile.rows) profile.rows = terminal_rows;
  return profile;
}

// PC 12 (bright red) gives 90 + AnsiHue(4) = 91.
int SgrForeground(int pc) { return (pc & 8 ? 90 : 30) + AnsiHue(pc & 7); }

int SgrBackground(int pc) { return (pc & 8 ? 100 : 40) + AnsiHue(pc & 7); }

void AppendCursorTo(std::string* out, int column, int row) {
  *out += "\033[";
  *out += std::to_string(row);
  *out += ';';
  *out += std::to_string(column);
  *out += 'H';
}

void AppendAttribute(std::string* out, const OutputProfile& profile, uint8_t attr) {
  if (profile.style != OutputStyle::kAnsi) return;
  int fg = attr & 15;
  int bg = (attr >> 4) & 15;
  *out += "\033[0;";
  if (profile.bright_by_bold) {
    // The leading 0 cleared any earlier bold, so bright text sets it anew. The background's bright
    // bit is dropped: attribute 0xCF gives 0;1;37;41.
    if (fg & 8) *out += "1;";
    *out += std::to_string(30 + AnsiHue(fg & 7));
    *out += ';';
    *out += std::to_string(40 + AnsiHue(bg & 7));
  } else {
    *out += std::to_string(SgrForeground(fg));
    *out += ';';
    *out += std::to_string(SgrBackground(bg));
  }
  *out += 'm';
}

void AppendScreenChar(std::string* out, const OutputProfile& profile, unsigned char code) {
  if (code >= 32 && code < 127) {
    *out += static_cast<char>(code);
    return;
  }
  if (code != 196) {
    *out += '?';
    return;
  }
  switch (profile.line_charset) {
    case LineCharset::kUtf8:
      *out += "\xE2\x94\x80";
      break;
    // Without the closing ESC ( B, later lowercase letters would show as line graphics.
    case LineCharset::kDecGraphics:
      *out += "\033(0q\033(B";
      break;
    case LineCharset::kAscii:
      *out += '-';
      break;
  }
}

std::string SessionEndText(const OutputProfile& profile) {
  if (profile.style == OutputStyle::kPlain) return "";
  return "\033[0m";
}

}  // namespace obl
