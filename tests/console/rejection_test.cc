#include "console/rejection.h"

#include <gtest/gtest.h>

#include "console/screen.h"
#include "console_fixture.h"

namespace obl {
namespace {

OutputProfile Styled(OutputStyle style) {
  OutputProfile profile;
  profile.style = style;
  profile.line_charset = LineCharset::kAscii;
  return profile;
}

TEST(Rejection, SaidOnALineOfItsOwnOnlyInPlainOutput) {
  const struct {
    OutputStyle style;
    const char* captured;
  } cases[] = {
      {OutputStyle::kPlain, "Name: abc\nrejected: no file abc.dxf\nName: "},
      // A terminal shows the question written again; nothing is added.
      {OutputStyle::kAnsi, nullptr},
      {OutputStyle::kAnsiNoColor, nullptr},
  };
  for (const auto& c : cases) {
    ConsoleSession session(CaptureSetup(Styled(c.style)));
    WriteText("Name: abc");
    SayRejected("no file abc.dxf");
    GotoXY(1, 1);
    WriteText("Name: ");
    FlushScreen();
    if (c.captured != nullptr) {
      EXPECT_EQ(CapturedOutput(), c.captured);
    } else {
      EXPECT_EQ(CapturedOutput().find("rejected"), std::string::npos) << CapturedOutput();
    }
    // The model holds the screen, never the words.
    EXPECT_EQ(TrimmedRow(1), "Name: abc");
    EXPECT_EQ(TrimmedRow(2), "");
  }
}

TEST(Rejection, KeysAsTheMessageShowsThem) {
  const struct {
    char key;
    const char* shown;
  } cases[] = {{'9', "9"},      {'q', "q"},      {'~', "~"},
               {27, "key 27"},  {' ', "key 32"}, {static_cast<char>(0xC3), "key 195"},
               {127, "key 127"}};
  for (const auto& c : cases) EXPECT_EQ(KeyForMessage(c.key), c.shown) << int(c.key);
}

}  // namespace
}  // namespace obl
