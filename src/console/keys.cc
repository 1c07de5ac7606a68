#include "console/keys.h"

#include "console/console_state.h"
#include "platform/key_input.h"
#include "platform/terminal.h"

namespace obl {
namespace {

constexpr int kScanUnknown = 255;
constexpr int kMaxSequenceBytes = 32;

struct CsiKey {
  char final_byte;
  int scan;
};

// Final bytes of CSI and SS3 sequences that stand alone (ESC [ A, ESC O A).
constexpr CsiKey kFinalKeys[] = {
    {'A', 72}, {'B', 80}, {'C', 77}, {'D', 75}, {'H', 71}, {'F', 79},
    {'P', 59}, {'Q', 60}, {'R', 61}, {'S', 62}, {'E', 76},  // E: keypad 5
};

struct TildeKey {
  int number;
  int scan;
};

// ESC [ N ~ (vt220, xterm, rxvt, tmux, Linux console).
constexpr TildeKey kTildeKeys[] = {
    {1, 71},  {7, 71},  {2, 82},  {3, 83},  {4, 79},   {8, 79},   {5, 73},
    {6, 81},  {11, 59}, {12, 60}, {13, 61}, {14, 62},  {15, 63},  {17, 64},
    {18, 65}, {19, 66}, {20, 67}, {21, 68}, {23, 133}, {24, 134},
};

int TildeScan(int number) {
  for (const TildeKey& key : kTildeKeys) {
    if (key.number == number) return key.scan;
  }
  return kScanUnknown;
}

int FinalScan(int final_byte) {
  for (const CsiKey& key : kFinalKeys) {
    if (key.final_byte == final_byte) return key.scan;
  }
  return kScanUnknown;
}

int NextByte(ConsoleState& state, int timeout_ms) {
  if (state.pushed_back >= 0) {
    int byte = state.pushed_back;
    state.pushed_back = -1;
    return byte;
  }
  int byte;
  while ((byte = ReadInputByte(state.keys, timeout_ms)) == kInputResumed) {
    TakeResumed();
    RepaintTerminal();
    FlushScreen();
  }
  if (byte == kInputBreak) throw ConsoleBreak{};
  return byte;
}

// The scan code of the sequence after ESC [ (the '[' already read).
int ReadCsi(ConsoleState& state) {
  int byte = NextByte(state, kEscWaitMs);
  if (byte == '[') {  // Linux console F1-F5: ESC [ [ A..E
    byte = NextByte(state, kEscWaitMs);
    return byte >= 'A' && byte <= 'E' ? 59 + byte - 'A' : kScanUnknown;
  }
  int first_number = -1;
  bool in_first = true;
  for (int count = 0; count < kMaxSequenceBytes; ++count) {
    if (byte < 0) return kScanUnknown;  // cut short: a key all the same
    if (byte >= 0x30 && byte <= 0x3F) {
      if (in_first && byte >= '0' && byte <= '9') {
        first_number = (first_number < 0 ? 0 : first_number * 10) + (byte - '0');
        if (first_number > 9999) first_number = 9999;
      } else {
        in_first = false;
      }
    } else if (byte >= 0x20 && byte <= 0x2F) {
      in_first = false;
    } else if (byte >= 0x40 && byte <= 0x7E) {
      return byte == '~' ? TildeScan(first_number) : FinalScan(byte);
    } else {
      state.pushed_back = byte;  // not part of a sequence: a key of its own
      return kScanUnknown;
    }
    byte = NextByte(state, kEscWaitMs);
  }
  return kScanUnknown;
}

// The code after an Esc: 27 for a lone Esc, else 0 with the scan code queued.
int DecodeEscape(ConsoleState& state) {
  int byte = NextByte(state, kEscWaitMs);
  int scan;
  if (byte == '[') {
    scan = ReadCsi(state);
  } else if (byte == 'O') {
    int final_byte = NextByte(state, kEscWaitMs);
    if (final_byte < 0) {
      // Esc then 'O' with nothing after it: two keys.
      state.pushed_back = 'O';
      return kKeyEscape;
    }
    scan = FinalScan(final_byte);
  } else {
    if (byte >= 0) state.pushed_back = byte;
    return kKeyEscape;
  }
  state.queued_codes.push_back(scan);
  return 0;
}

// One typed character of a UTF-8 terminal is one key: its lead byte stands
// for it (no field takes it), the continuation bytes are dropped.
void SkipUtf8Continuation(ConsoleState& state, int lead) {
  int count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    int byte = NextByte(state, kEscWaitMs);
    if (byte < 0x80 || byte > 0xBF) {
      if (byte >= 0) state.pushed_back = byte;
      return;
    }
  }
}

}  // namespace

int ReadKeyCode() {
  ConsoleState& state = Console();
  if (!state.queued_codes.empty()) {
    int code = state.queued_codes.front();
    state.queued_codes.pop_front();
    return code;
  }
  FlushScreen();
  FinishTones(state.tones);
  int byte = NextByte(state, -1);
  switch (byte) {
    case kInputEnd:
      throw ConsoleBreak{true};
    case 3:  // Ctrl-C from piped keys, or from a terminal without ISIG
      RaiseBreak();
      throw ConsoleBreak{};
    case 0:  // Ctrl-@: the PC's two-code form too
      state.queued_codes.push_back(3);
      return 0;
    case '\n':
      return kKeyEnter;
    case 127:
      return kKeyBackspace;
    case kKeyEscape:
      return DecodeEscape(state);
    default:
      if (byte >= 0xC2 && byte <= 0xF4) SkipUtf8Continuation(state, byte);
      return byte;
  }
}

bool KeyWaiting() {
  ConsoleState& state = Console();
  return !state.queued_codes.empty() || state.pushed_back >= 0 || InputByteWaiting(state.keys);
}

char ReadKeyLower() {
  int code = ReadKeyCode();
  if (code == 0 && KeyWaiting()) {
    ReadKeyCode();
    code = ' ';
  }
  if (code >= 'A' && code <= 'Z') code += 32;
  return static_cast<char>(code);
}

std::string ReadFileNameField() {
  int column = WhereX();
  int row = WhereY();
  for (;;) {
    GotoXY(column, row);
    std::string text(kFileNameFieldWidth, ' ');
    int count = 0;
    for (;;) {
      char key = ReadKeyLower();
      unsigned char code = static_cast<unsigned char>(key);
      if (code == kKeyEnter) break;
      if (code == kKeyBackspace) {
        if (count >= 1) {
          text[count - 1] = ' ';
          EraseChar();
          --count;
        }
      } else if (code >= '!' && code <= 'z' && count < kFileNameFieldWidth) {
        EchoChar(key);
        text[count++] = key;
      }
    }
    if (text != std::string(kFileNameFieldWidth, ' ')) return text;
  }
}

std::string ReadNumberField() {
  std::string text(kNumberFieldWidth, ' ');
  int count = 0;
  for (;;) {
    char key = ReadKeyLower();
    if (key == kKeyEnter) break;
    if (key == kKeyBackspace) {
      if (count >= 1) {
        text[count - 1] = ' ';
        EraseChar();
        --count;
      }
    } else if ((key == '+' || key == ',' || key == '-' || key == '.' ||
                (key >= '0' && key <= '9')) &&
               count < kNumberFieldWidth) {
      EchoChar(key);
      text[count++] = key == ',' ? '.' : key;
    }
  }
  return text.substr(0, text.find(' '));
}

}  // namespace obl
