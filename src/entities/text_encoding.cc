#include "entities/text_encoding.h"

#include <cerrno>
#include <cstdint>

namespace obl {
namespace {

const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

constexpr char32_t kReplacement = 0xFFFD;

// The iconv pages of \M+1 to \M+5.
const char* const kDoubleBytePages[5] = {"CP932", "CP950", "CP949", "JOHAB", "CP936"};

void Close(iconv_t* cd) {
  if (*cd != kClosed) iconv_close(*cd);
  *cd = kClosed;
}

std::string Upper(std::string_view text) {
  std::string upper;
  for (char c : text) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The iconv name of a $DWGCODEPAGE value, empty for one we cannot name.
std::string IconvName(std::string_view page) {
  const std::string name = Upper(Trimmed(page));
  const std::string_view view = name;
  if (view.starts_with("ANSI_") && AllDigits(view.substr(5))) {
    if (view.substr(5) == "1200") return "";  // "Unicode", reserved: no text is in it
    return "CP" + name.substr(5);
  }
  if (view.starts_with("DOS") && AllDigits(view.substr(3))) return "CP" + name.substr(3);
  if ((view.starts_with("ISO8859-") || view.starts_with("ISO8859_")) && AllDigits(view.substr(8))) {
    return "ISO-8859-" + name.substr(8);
  }
  if (name == "ASCII") return "ASCII";
  if (name == "MAC-ROMAN") return "MACINTOSH";
  if (name == "KSC5601") return "CP949";
  if (name == "BIG5" || name == "JOHAB" || name == "GB2312") return name;
  return "";
}

// The Windows pages an output may declare: those R12 readers know by name.
bool IsWindowsPage(std::string_view iconv_name) {
  static const char* const kPages[] = {"CP874",  "CP932",  "CP936",  "CP949",  "CP950",
                                       "CP1250", "CP1251", "CP1252", "CP1253", "CP1254",
                                       "CP1255", "CP1256", "CP1257", "CP1258"};
  for (const char* page : kPages) {
    if (iconv_name == page) return true;
  }
  return false;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence at text[i] and its code point in *c, 0
// when it is none (overlong, cut short, beyond U+10FFFF, a stray byte).
// With surrogates, the three bytes of a surrogate code point count too.
size_t Utf8At(std::string_view text, size_t i, bool surrogates, char32_t* c) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  char32_t value = 0, least = 0;
  if (lead < 0x80) {
    *c = lead;
    return 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF) return 0;
  if (value >= 0xD800 && value < 0xE000 && !surrogates) return 0;
  *c = value;
  return length;
}

// Converts bytes with cd into *out: false, and *out as it was, when they
// are not one whole text of cd's page or a character has no exact
// counterpart in the other (iconv counts those it converted irreversibly).
bool ConvertAll(iconv_t cd, std::string_view bytes, std::string* out) {
  if (cd == kClosed) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  std::string converted;
  while (in_left > 0) {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    const size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    converted.append(buffer, static_cast<size_t>(to - buffer));
    if (done == static_cast<size_t>(-1) ? errno != E2BIG : done != 0) return false;
  }
  char* to = buffer;
  size_t to_left = sizeof buffer;
  if (iconv(cd, nullptr, nullptr, &to, &to_left) != 0) return false;
  converted.append(buffer, static_cast<size_t>(to - buffer));
  *out += converted;
  return true;
}

// Bytes of a code page into UTF-8: each byte or sequence iconv cannot
// read is U+FFFD, and reading goes on at the byte after it.
void DecodePage(iconv_t cd, std::string_view bytes, std::string* out) {
  if (cd == kClosed) {
    for (char c : bytes) {
      AppendUtf8(static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c) : kReplacement,
                 out);
    }
    return;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[256];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // What the page holds back (a base letter waiting for its accent, in
  // CP1258) comes out at the end or before a broken byte.
  const auto flush = [&] {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &to, &to_left);
    out->append(buffer, static_cast<size_t>(to - buffer));
  };
  while (in_left > 0) {
    char* to = buffer;
    size_t to_left = sizeof buffer;
    const size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    out->append(buffer, static_cast<size_t>(to - buffer));
    if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut short by the value's end.
    flush();
    AppendUtf8(kReplacement, out);
    ++in;
    --in_left;
  }
  flush();
}

// A UTF-8 value: its sequences as they are, a stray byte as the character
// it is in the header's page (through cd, one byte), else U+FFFD.
void DecodeUtf8(iconv_t cd, std::string_view bytes, std::string* out) {
  size_t i = 0;
  while (i < bytes.size()) {
    // The run of whole sequences from i, taken at once.
    size_t end = i;
    char32_t c = 0;
    for (size_t length; end < bytes.size();) {
      if (static_cast<unsigned char>(bytes[end]) < 0x80) {
        ++end;
      } else if ((length = Utf8At(bytes, end, false, &c)) != 0) {
        end += length;
      } else {
        break;
      }
    }
    out->append(bytes.substr(i, end - i));
    i = end;
    if (i == bytes.size()) break;
    std::string single;
    if (!ConvertAll(cd, bytes.substr(i, 1), &single) || single.empty()) {
      single.clear();
      AppendUtf8(kReplacement, &single);
    }
    *out += single;
    ++i;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The four hex digits at text[i], or -1.
long Hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  long value = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int digit = HexDigit(text[i + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// \U+XXXX at text[i]: its code unit, or -1.
long UnicodeEscapeAt(std::string_view text, size_t i) {
  if (text.substr(i, 3) != "\\U+") return -1;
  return Hex4(text, i + 3);
}

// \M+NXXXX at text[i]: its page number (1 to 5) and its two bytes in
// *bytes, or 0.
int PageEscapeAt(std::string_view text, size_t i, long* bytes) {
  if (text.substr(i, 3) != "\\M+" || i + 3 >= text.size()) return 0;
  const char page = text[i + 3];
  if (page < '1' || page > '5') return 0;
  *bytes = Hex4(text, i + 4);
  return *bytes < 0 ? 0 : page - '0';
}

bool IsHighSurrogate(long unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(long unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The text with its \U+ and \M+ escapes decoded.
std::string DecodeEscapes(TextEncoding& e, std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t backslash = text.find('\\', i);
    if (backslash == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, backslash - i));
    i = backslash;
    long bytes = 0;
    if (const long unit = UnicodeEscapeAt(text, i); unit >= 0) {
      i += 7;
      char32_t c = static_cast<char32_t>(unit);
      if (IsHighSurrogate(unit)) {
        const long low = UnicodeEscapeAt(text, i);
        if (IsLowSurrogate(low)) {
          c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
              (static_cast<char32_t>(low) - 0xDC00);
          i += 7;
        }
      }
      AppendUtf8(c, &out);
    } else if (const int page = PageEscapeAt(text, i, &bytes); page != 0) {
      i += 8;
      iconv_t& cd = e.double_byte[page - 1];
      if (cd == kClosed) cd = iconv_open("UTF-8", kDoubleBytePages[page - 1]);
      std::string pair;
      if (bytes >> 8 != 0) pair += static_cast<char>(bytes >> 8);
      pair += static_cast<char>(bytes & 0xFF);
      std::string decoded;
      if (!ConvertAll(cd, pair, &decoded) || decoded.empty()) {
        decoded.clear();
        AppendUtf8(kReplacement, &decoded);
      }
      out += decoded;
    } else {
      out += '\\';
      ++i;
    }
  }
  return out;
}

void AppendEscape(long unit, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  *out += "\\U+";
  for (int shift = 12; shift >= 0; shift -= 4) *out += kHex[(unit >> shift) & 0xF];
}

// How the output writes the character c (not ASCII): its bytes in the
// output page, or its escape. Kept for the next time it comes.
const std::string& WrittenCharacter(TextEncoding& e, char32_t c) {
  const auto [it, added] = e.written.try_emplace(c);
  std::string& written = it->second;
  if (!added) return written;
  std::string utf8, back;
  AppendUtf8(c, &utf8);
  const bool surrogate = c >= 0xD800 && c < 0xE000;
  if (!surrogate && ConvertAll(e.to_output, utf8, &written) &&
      ConvertAll(e.from_output, written, &back) && back == utf8) {
    return written;
  }
  written.clear();
  if (c >= 0x10000) {
    AppendEscape(0xD800 + ((c - 0x10000) >> 10), &written);
    AppendEscape(0xDC00 + ((c - 0x10000) & 0x3FF), &written);
  } else {
    AppendEscape(static_cast<long>(c), &written);
  }
  return written;
}

}  // namespace

TextEncoding::TextEncoding()
    : from_input(iconv_open("UTF-8", "CP1252")),
      to_output(iconv_open("CP1252", "UTF-8")),
      from_output(iconv_open("UTF-8", "CP1252")) {
  for (iconv_t& cd : double_byte) cd = kClosed;
}

TextEncoding::~TextEncoding() {
  Close(&from_input);
  Close(&to_output);
  Close(&from_output);
  for (iconv_t& cd : double_byte) Close(&cd);
}

void SetInputEncoding(TextEncoding* e, std::string_view acadver, std::string_view codepage) {
  // AC1021 is R2007; "AC2.10" and the like are AutoCAD 2's.
  const std::string release = Upper(Trimmed(acadver));
  e->utf8_input = release.size() == 6 && release.starts_with("AC") &&
                  AllDigits(std::string_view(release).substr(2)) && release >= "AC1021";
  std::string page = IconvName(codepage);
  iconv_t from = page.empty() ? kClosed : iconv_open("UTF-8", page.c_str());
  if (from == kClosed) {
    page = "CP1252";
    from = iconv_open("UTF-8", "CP1252");
  }
  Close(&e->from_input);
  e->from_input = from;
  if (!IsWindowsPage(page)) page = "CP1252";
  iconv_t to = iconv_open(page.c_str(), "UTF-8");
  if (to == kClosed) {
    page = "CP1252";
    to = iconv_open("CP1252", "UTF-8");
  }
  Close(&e->to_output);
  Close(&e->from_output);
  e->written.clear();
  e->to_output = to;
  e->from_output = iconv_open("UTF-8", page.c_str());
  e->output_page = "ANSI_" + page.substr(2);
}

std::string DecodeText(TextEncoding& e, std::string_view value) {
  std::string text;
  if (e.utf8_input) {
    DecodeUtf8(e.from_input, value, &text);
  } else {
    DecodePage(e.from_input, value, &text);
  }
  if (text.find('\\') == std::string::npos) return text;
  return DecodeEscapes(e, text);
}

std::string EncodeText(TextEncoding& e, std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    size_t length = Utf8At(text, i, true, &c);
    if (length == 0) {  // not text DecodeText made: its byte is no character
      c = kReplacement;
      length = 1;
    }
    if (c < 0x80) {
      long bytes = 0;
      if (c == '\\' && (UnicodeEscapeAt(text, i) >= 0 || PageEscapeAt(text, i, &bytes) != 0)) {
        AppendEscape('\\', &out);
      } else {
        // The run of ASCII from i, taken at once.
        while (length < text.size() - i && static_cast<unsigned char>(text[i + length]) < 0x80 &&
               text[i + length] != '\\') {
          ++length;
        }
        out.append(text, i, length);
      }
    } else {
      out += WrittenCharacter(e, c);
    }
    i += length;
  }
  return out;
}

std::string ShownText(TextEncoding& e, std::string_view value) {
  const std::string text = DecodeText(e, value);
  std::string shown;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    size_t length = Utf8At(text, i, false, &c);
    if (length == 0) {  // an unpaired surrogate: no character to show
      length = 1;
      c = 0;
      while (i + length < text.size() && (text[i + length] & 0xC0) == 0x80) ++length;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      shown += '?';
    } else {
      shown.append(text, i, length);
    }
    i += length;
  }
  return shown;
}

bool NeedsEncoding(std::string_view value) {
  for (char c : value) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string OutputText(TextEncoding& e, std::string_view value) {
  if (!NeedsEncoding(value)) return std::string(value);
  return EncodeText(e, DecodeText(e, value));
}

}  // namespace obl
