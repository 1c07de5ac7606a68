/*
 * Applies each console operation to the 80 x 25 model and mirrors it as bytes appended to the
 * pending buffer. Text passes through PutByte, which handles control bytes and gives printable
 * ones to PutCell. From there a styled terminal is updated cell by cell through EmitCell, while
 * plain output gets a running stream of characters and line ends. EmitCell relies on the shown_
 * fields to know the terminal's cursor and attribute, so code that sends bytes changing either
 * must update or reset them.
 */
#include "console/screen.h"

#include <algorithm>

#include "console/console_state.h"
#include "platform/ansi_output.h"

namespace obl {
namespace {

constexpr size_t kFlushBytes = 4096;

// Drawn and Plain exclude each other, and both are false for the kModel sink, where an operation
// changes the model alone.
bool Drawn(const ConsoleState& state) {
  return state.sink != ScreenSink::kModel && state.profile.style != OutputStyle::kPlain;
}

bool Plain(const ConsoleState& state) {
  return state.sink != ScreenSink::kModel && state.profile.style == OutputStyle::kPlain;
}

void EmitCell(ConsoleState& state, int column, int row) {
  // Rows below the terminal's last one are not sent, though the model still holds them.
  if (row > state.profile.rows) return;
  const ScreenCell& cell = state.screen.at(column, row);
  // A cursor move or attribute is sent only when it differs from what the terminal has, so a run
  // of neighbouring cells in one colour costs just its characters.
  if (state.shown_x != column || state.shown_y != row) AppendCursorTo(&state.pending, column, row);
  if (state.shown_attr != cell.attr) {
    AppendAttribute(&state.pending, state.profile, cell.attr);
    state.shown_attr = cell.attr;
  }
  AppendScreenChar(&state.pending, state.profile, cell.code);
  // Terminals hold the cursor at column 80 after the last cell (a deferred
  // wrap), unlike the PC: its place is unknown until the next explicit move.
  state.shown_x = column < kScreenColumns ? column + 1 : 0;
  state.shown_y = row;
}

void RepaintAll(ConsoleState& state) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) EmitCell(state, column, row);
  }
}

void PlainLineEnd(ConsoleState& state) {
  state.pending += '\n';
  state.plain_line_open = false;
}

void ScrollUp(ConsoleState& state) {
  ScreenModel& screen = state.screen;
  // Rows 2 to 25 move up by one. The ranges overlap, which std::copy allows because the
  // destination starts before the source.
  std::copy(screen.cells.begin() + kScreenColumns, screen.cells.end(), screen.cells.begin());
  std::fill(screen.cells.end() - kScreenColumns, screen.cells.end(), ScreenCell{' ', screen.attr});
  if (Drawn(state)) RepaintAll(state);
}

void LineFeed(ConsoleState& state) {
  if (state.screen.y < kScreenRows) {
    ++state.screen.y;
  } else {
    ScrollUp(state);
  }
}

void PutCell(ConsoleState& state, unsigned char code) {
  ScreenModel& screen = state.screen;
  screen.at(screen.x, screen.y) = {code, screen.attr};
  if (Drawn(state)) EmitCell(state, screen.x, screen.y);
  if (Plain(state)) {
    AppendScreenChar(&state.pending, state.profile, code);
    state.plain_line_open = true;
  }
  // The cursor leaves column 80 at once, so x stays within 1..80 between characters. For example,
  // a character put at (80, 25) scrolls the screen and leaves the cursor at (1, 25).
  if (++screen.x > kScreenColumns) {
    screen.x = 1;
    if (Plain(state)) PlainLineEnd(state);
    LineFeed(state);
  }
}

void PutByte(ConsoleState& state, unsigned char code) {
  ScreenModel& screen = state.screen;
  switch (code) {
    case '\r':
      screen.x = 1;
      break;
    case '\n':
      // In plain output the line end comes from LF alone; CR only resets the model's column, so CR
      // LF gives one line end.
      if (Plain(state)) PlainLineEnd(state);
      LineFeed(state);
      break;
    case '\b':
      if (screen.x > 1) --screen.x;
      if (Plain(state)) state.pending += '\b';
      break;
    default:
      if (code >= 32) PutCell(state, code);
      break;
  }
}

void AfterOperation(ConsoleState& state) {
  if (state.pending.size() >= kFlushBytes) FlushScreen();
}

}  // namespace

void RepaintTerminal() {
  ConsoleState& state = Console();
  if (!Drawn(state)) return;
  // Forgetting the attribute and cursor makes the first cell send both, whatever state the
  // terminal was left in.
  state.shown_attr = -1;
  state.shown_x = state.shown_y = 0;
  RepaintAll(state);
}

void ClearScreen() {
  ThrowIfBreak();
  ConsoleState& state = Console();
  ScreenModel& screen = state.screen;
  screen.cells.fill(ScreenCell{' ', screen.attr});
  screen.x = 1;
  screen.y = 1;
  if (Drawn(state)) {
    // Clear the whole terminal first (it may be larger than 80 x 25), then
    // paint the 80 x 25 screen itself: no reliance on background-colour erase.
    if (state.profile.style == OutputStyle::kAnsi) state.pending += "\033[0m";
    state.pending += "\033[2J";
    // The bytes just sent bypass EmitCell, so what it remembers no longer holds; keeping the old
    // values could make it skip a needed move or colour.
    state.shown_attr = -1;
    state.shown_x = state.shown_y = 0;
    RepaintAll(state);
  }
  if (Plain(state) && state.plain_line_open) PlainLineEnd(state);
  AfterOperation(state);
}

void GotoXY(int column, int row) {
  ThrowIfBreak();
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  ConsoleState& state = Console();
  // Plain output cannot move between rows, so a change of row ends the open line; otherwise texts
  // from different rows would run together. A move within the row sends nothing.
  if (Plain(state) && row != state.screen.y && state.plain_line_open) PlainLineEnd(state);
  state.screen.x = column;
  state.screen.y = row;
}

int WhereX() { return Console().screen.x; }

int WhereY() { return Console().screen.y; }

void ClearToEol() {
  ThrowIfBreak();
  ConsoleState& state = Console();
  ScreenModel& screen = state.screen;
  // Walks a separate column so that the model's cursor stays put. EmitCell records where the
  // terminal's cursor ended, and the next cell drawn elsewhere sends a move first.
  for (int column = screen.x; column <= kScreenColumns; ++column) {
    screen.at(column, screen.y) = {' ', screen.attr};
    if (Drawn(state)) EmitCell(state, column, screen.y);
  }
  AfterOperation(state);
}

void WriteText(std::string_view text) {
  // The break flag is tested here, before the first byte, and not between characters, so this test
  // cannot leave a text half written in the model.
  ThrowIfBreak();
  ConsoleState& state = Console();
  for (char c : text) PutByte(state, static_cast<unsigned char>(c));
  AfterOperation(state);
}

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

void EchoChar(char c) { WriteText(std::string_view(&c, 1)); }

void EraseChar() { WriteText("\b \b"); }

void SetTextColor(int pc) {
  ThrowIfBreak();
  ScreenModel& screen = Console().screen;
  // Replaces the low four bits and keeps the background: attribute 0x17 with colour 14 becomes
  // 0x1E. Cells already written keep their colours.
  screen.attr = static_cast<uint8_t>((screen.attr & 0xF0) | (pc & 15));
}

void SetTextBackground(int pc) {
  ThrowIfBreak();
  ScreenModel& screen = Console().screen;
  // Three bits are kept and moved to bits 4-6, so colour 12 acts as 4 and turns attribute 0x07
  // into 0x47.
  screen.attr = static_cast<uint8_t>((screen.attr & 0x0F) | ((pc & 7) << 4));
}

const ScreenModel& CurrentScreen() { return Console().screen; }

std::string ScreenRowText(const ScreenModel& screen, int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    text += static_cast<char>(screen.at(column, row).code);
  }
  return text;
}

std::string DumpScreen(const ScreenModel& screen, bool with_colors) {
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    out += (row < 10 ? "0" : "") + std::to_string(row) + "|";
    // No attribute equals -1, so with colours each row opens its own group at column 1, and the
    // brace after the column loop closes the row's last group.
    int run_attr = -1;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell& cell = screen.at(column, row);
      if (with_colors && cell.attr != run_attr) {
        if (run_attr >= 0) out += "}";
        out += "{" + std::to_string(cell.attr & 15) + "," + std::to_string(cell.attr >> 4) + ":";
        run_attr = cell.attr;
      }
      // Code 196 is written as the UTF-8 bytes of the horizontal line; other codes outside
      // printable ASCII become '?', so the dump does not tell them apart.
      if (cell.code == 196) {
        out += "\xE2\x94\x80";
      } else {
        out += cell.code >= 32 && cell.code < 127 ? static_cast<char>(cell.code) : '?';
      }
    }
    if (with_colors) out += "}";
    out += "|\n";
  }
  return out;
}

}  // namespace obl
