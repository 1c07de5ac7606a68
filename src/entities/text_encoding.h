// The texts of an exploded drawing: read in the input's encoding, written
// in the code page the output declares.
//
// Input: from AC1021 ($ACADVER) on a drawing holds its texts in UTF-8;
// before that, in the code page its $DWGCODEPAGE names (ANSI_1252 when it
// names none or one glibc's iconv does not know: ANSI_n, DOSn, ISO8859-n,
// MAC-ROMAN, BIG5, KSC5601, JOHAB, GB2312). A value is decoded to Unicode
// (held as UTF-8) with its escapes: \U+XXXX (four hex digits, either case;
// a pair of UTF-16 surrogates is the one character beyond U+FFFF) and
// \M+NXXXX (the two bytes XXXX of the double-byte page N: 1 = 932,
// 2 = 950, 3 = 949, 4 = 1361, 5 = 936).
//
// Output: the input's own code page when it is a Windows page (ANSI_874,
// 932, 936, 949, 950, 1250 to 1258) iconv knows, else ANSI_1252; it is
// chosen from the header alone, before any text is written. A character
// the output page cannot hold (or holds only as another that a reader
// reads back, as CP932 writes the yen sign as a backslash) is written
// \U+XXXX (four upper-case hex
// digits; beyond U+FFFF the pair of UTF-16 surrogates), as R12 readers
// read it. A backslash that would read as the start of an escape there
// is written \U+005C.
//
// What a broken value becomes (nothing is dropped, nothing fails):
//  - bytes that are no character of the input's code page: U+FFFD for the
//    first byte, the bytes after it read again (so an ASCII byte that
//    followed a broken lead byte stays);
//  - in a UTF-8 input, a byte that is no UTF-8: the character it is in the
//    header's code page (writers that mark R2007 and write that page's
//    bytes), U+FFFD when the page has none;
//  - \U+ of an unpaired surrogate: kept, and written as the same \U+XXXX,
//    so that a reader sees in the output what it saw in the input;
//  - \M+ whose bytes are no character of its page: U+FFFD;
//  - an escape cut short (\U+12, \M+1) or of another page number: the text
//    as it is written.
// Inside, decoded text is UTF-8 in which unpaired surrogates are the
// three bytes of their code point.
//
// Each page is opened with iconv once per run (the \M+ pages when first
// met), not once per text.
#ifndef OBL_ENTITIES_TEXT_ENCODING_H_
#define OBL_ENTITIES_TEXT_ENCODING_H_

#include <iconv.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace obl {

struct TextEncoding {
  TextEncoding();
  ~TextEncoding();
  TextEncoding(const TextEncoding&) = delete;
  TextEncoding& operator=(const TextEncoding&) = delete;

  bool utf8_input = false;
  // The $DWGCODEPAGE the output declares.
  std::string output_page = "ANSI_1252";
  // The input's page (for a UTF-8 input, the header's page, for its stray
  // bytes) to UTF-8, UTF-8 to the output page and back, and the \M+ pages
  // 1 to 5.
  iconv_t from_input;
  iconv_t to_output, from_output;
  iconv_t double_byte[5];
  // How each character beyond ASCII met so far is written.
  std::unordered_map<char32_t, std::string> written;
};

// Sets e up for an input whose header has these $ACADVER and $DWGCODEPAGE
// values (empty when it has none). Until then e reads ANSI_1252 and writes
// ANSI_1252.
void SetInputEncoding(TextEncoding* e, std::string_view acadver, std::string_view codepage);

// A value of the input as Unicode, its escapes decoded.
std::string DecodeText(TextEncoding& e, std::string_view value);

// Decoded text in the output page, with escapes where it cannot hold a
// character.
std::string EncodeText(TextEncoding& e, std::string_view text);

// A value of the input as the output writes it: EncodeText(DecodeText).
std::string OutputText(TextEncoding& e, std::string_view value);

// A value of the input as a message shows it: decoded, with its control
// characters (C0, DEL, C1) as '?', so that it cannot drive a terminal.
std::string ShownText(TextEncoding& e, std::string_view value);

// False for a value OutputText gives back as it is: plain ASCII without
// a backslash.
bool NeedsEncoding(std::string_view value);

}  // namespace obl

#endif  // OBL_ENTITIES_TEXT_ENCODING_H_
