#include "entities/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace obl {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextEncoding, OutputPageFollowsTheInputWhereReadersKnowIt) {
  struct Case {
    const char* acadver;
    const char* codepage;
    const char* output_page;
  } cases[] = {
      {"AC1009", "ANSI_1251", "ANSI_1251"},
      {"AC1009", "ansi_1250", "ANSI_1250"},
      {"AC1009", "", "ANSI_1252"},
      {"", "", "ANSI_1252"},
      {"AC1032", "ANSI_936", "ANSI_936"},
      {"AC1009", "dos932", "ANSI_932"},  // the same page under its DOS name
      // No Windows page: read in it, written in ANSI_1252 with escapes.
      {"AC1009", "DOS866", "ANSI_1252"},
      {"AC1009", "ANSI_1361", "ANSI_1252"},
      {"AC1009", "ANSI_1200", "ANSI_1252"},
      {"AC1009", "NO_SUCH_PAGE", "ANSI_1252"},
  };
  for (const Case& c : cases) {
    TextEncoding e;
    SetInputEncoding(&e, c.acadver, c.codepage);
    EXPECT_EQ(e.output_page, c.output_page) << c.acadver << " " << c.codepage;
  }
}

TEST(TextEncoding, DecodesTheInputsEncodingAndEscapes) {
  struct Case {
    const char* acadver;
    const char* codepage;
    std::string value, text;
  } cases[] = {
      {"AC1009", "ANSI_1252",
       "Gr\xF6\xDF"
       "e",
       "Größe"},
      {"AC1009", "ANSI_1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"AC1009", "", "caf\xE9", "café"},
      {"AC1009", "DOS866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {"AC1032", "ANSI_1251", "Größe", "Größe"},
      {"AC2.10", "", "\xC3\xA9", "Ã©"},  // AutoCAD 2.10: no UTF-8
      {"AC1009", "ANSI_932", "\x83\x5C", "ソ"},
      // A second byte 0x5C is no backslash: no escape starts there.
      {"AC1009", "ANSI_932", "\x83\x5CU+00E9", "ソU+00E9"},
      {"AC1009", "ANSI_936", "\xC4\xE3\xBA\xC3", "你好"},
      {"", "", "", ""},
      // Bytes no character of the page: U+FFFD each, what follows read.
      {"AC1009", "ANSI_1252", "a\x81z", "a" + kReplacement + "z"},
      {"AC1009", "ANSI_932", "\x81 A", kReplacement + " A"},
      {"AC1009", "ANSI_932", "A\x83", "A" + kReplacement},
      // A letter held back for its accent survives a broken byte.
      {"AC1009", "ANSI_1258", "a\x81", "a" + kReplacement},
      // UTF-8 with a stray byte: the header's page's character, if any.
      {"AC1032", "ANSI_1252", "\xE9t\xE9", "été"},
      {"AC1032", "ANSI_1252", "x\x81", "x" + kReplacement},
      {"AC1032", "ANSI_932", "\x83", kReplacement},
      {"AC1032", "ANSI_1252", "\xED\xA0\x80", "í\u00A0€"},  // no surrogate
      {"AC1032", "ANSI_1252", "\xC0\xAF", "À¯"},            // overlong
      // Escapes.
      {"AC1009", "ANSI_1252", "\\U+00E9t\\U+00e9", "été"},
      {"AC1009", "ANSI_1252", "\\U+041F\\U+0440", "Пр"},
      {"AC1009", "ANSI_1252", "\\U+D83D\\U+DE00!", "😀!"},
      {"AC1009", "ANSI_1252", "\\U+D800x", "\xED\xA0\x80x"},  // kept, unpaired
      {"AC1009", "ANSI_1252", "\\U+DE00\\U+D83D", "\xED\xB8\x80\xED\xA0\xBD"},
      {"AC1009", "ANSI_1252", "\\U+12", "\\U+12"},
      {"AC1009", "ANSI_1252", "\\U+12G4", "\\U+12G4"},
      {"AC1009", "ANSI_1252", "\\u+00E9", "\\u+00E9"},
      {"AC1009", "ANSI_1252", "\\M+1835C", "ソ"},
      {"AC1009", "ANSI_1252", "\\M+2A7DA", "我"},
      {"AC1009", "ANSI_1252", "\\M+3B0A1", "가"},
      {"AC1009", "ANSI_1252", "\\M+5C4E3", "你"},
      {"AC1009", "ANSI_1252", "\\M+1FFFF", kReplacement},
      {"AC1009", "ANSI_1252", "\\M+1835", "\\M+1835"},
      {"AC1009", "ANSI_1252", "\\M+6835C", "\\M+6835C"},
      {"AC1009", "ANSI_1252", "a\\Pb\\", "a\\Pb\\"},
  };
  for (const Case& c : cases) {
    TextEncoding e;
    SetInputEncoding(&e, c.acadver, c.codepage);
    EXPECT_EQ(DecodeText(e, c.value), c.text) << c.acadver << " " << c.codepage << " " << c.value;
  }
}

TEST(TextEncoding, EncodesForTheOutputPageWithEscapes) {
  struct Case {
    const char* codepage;  // of an R12 input, so also the output's
    std::string text, written;
  } cases[] = {
      {"ANSI_1252", "Größe",
       "Gr\xF6\xDF"
       "e"},
      {"ANSI_1252", "Привет", "\\U+041F\\U+0440\\U+0438\\U+0432\\U+0435\\U+0442"},
      {"ANSI_1251", "Привет €", "\xCF\xF0\xE8\xE2\xE5\xF2 \x88"},
      {"ANSI_1251", "Größe", "Gr\\U+00F6\\U+00DFe"},
      {"ANSI_932", "ソ", "\x83\x5C"},
      // CP932 would write the yen sign as the byte a reader takes for a
      // backslash.
      {"ANSI_932", "¥1", "\\U+00A51"},
      {"ANSI_1252", "😀", "\\U+D83D\\U+DE00"},
      {"ANSI_1252", "\xED\xA0\x80", "\\U+D800"},
      {"ANSI_1252", kReplacement, "\\U+FFFD"},
      {"ANSI_1252", "\xFF", "\\U+FFFD"},  // no UTF-8 at all
      {"ANSI_1252", "", ""},
      // A backslash that would start an escape is one itself.
      {"ANSI_1252", "\\U+0041", "\\U+005CU+0041"},
      {"ANSI_1252", "\\M+1835C", "\\U+005CM+1835C"},
      {"ANSI_1252", "a\\b \\U+12 \\", "a\\b \\U+12 \\"},
  };
  for (const Case& c : cases) {
    TextEncoding e;
    SetInputEncoding(&e, "AC1009", c.codepage);
    EXPECT_EQ(EncodeText(e, c.text), c.written) << c.codepage << " " << c.text;
  }
}

TEST(TextEncoding, OutputReadsBackAsTheInput) {
  // What a reader decodes from the written text is what it decoded from
  // the input, escapes included.
  const char* const values[] = {
      "\\U+D800 alone", "\\U+005CU+0041", "\\U+D83D\\U+DE00", "caf\xE9 \\U+0416", "\\M+1835C",
  };
  for (const char* value : values) {
    TextEncoding e;
    const std::string written = OutputText(e, value);
    EXPECT_EQ(DecodeText(e, written), DecodeText(e, value)) << value << " -> " << written;
  }
}

TEST(TextEncoding, MessagesShowNamesDecodedWithoutControlCharacters) {
  struct Case {
    const char* codepage;
    std::string value, shown;
  } cases[] = {
      {"ANSI_1252",
       "Gr\xF6\xDF"
       "e",
       "Größe"},
      {"ANSI_1252", "a\x1B[2Jb\x7F", "a?[2Jb?"},
      {"ANSI_1252", "\\U+009B\\U+0416", "?Ж"},  // C1 controls too
      {"ANSI_1252", "\\U+D800!", "?!"},
  };
  for (const Case& c : cases) {
    TextEncoding e;
    SetInputEncoding(&e, "AC1009", c.codepage);
    EXPECT_EQ(ShownText(e, c.value), c.shown) << c.value;
  }
}

}  // namespace
}  // namespace obl
