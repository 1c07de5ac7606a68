// The console's key decoder on any bytes, typed at once or with pauses (the
// first input byte p puts a pause before every p-th key byte; 0: none).
// Checks, besides the sanitizers' own: the keys end with the break that the
// end of the keys raises; every code is 0..255 and a 0 is always followed by
// its second code; at most two codes per byte; and bytes that hold no Esc,
// NUL, Ctrl-C or non-ASCII byte come back one code each, LF as Enter and DEL
// as Backspace.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "platform/key_input.h"
#include "platform/terminal.h"

namespace {

[[noreturn]] void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "key_decoder_fuzzer: %s (code %zu)\n", what, at);
  std::abort();
}

bool IsPlain(std::string_view bytes) {
  for (char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b == 0 || b == 3 || b == 27 || b >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const int period = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  obl::ConsoleSetup setup;
  setup.scripted_keys = true;
  setup.sink = obl::ScreenSink::kModel;
  setup.recorded_tones = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (period != 0 && i % period == 0) obl::AddPause(setup.keys);
    obl::AddKeys(setup.keys, bytes.substr(i, 1));
  }
  obl::ClearBreak();
  // libFuzzer's timeout runs on SIGALRM, which the console takes with every
  // other fatal signal (its handler would end the process silently): give it
  // back for the run, with the tick held off until it is back. ResetConsole
  // puts back what was there before anyway.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
  struct sigaction fuzzer_alarm {};
  sigaction(SIGALRM, nullptr, &fuzzer_alarm);
  obl::StartConsole(setup);
  sigaction(SIGALRM, &fuzzer_alarm, nullptr);
  sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  std::vector<int> codes;
  bool ended = false;
  try {
    while (codes.size() <= 2 * bytes.size()) codes.push_back(obl::ReadKeyCode());
  } catch (const obl::ConsoleBreak&) {
    ended = true;
  }
  obl::ResetConsole();
  obl::ClearBreak();

  if (!ended) Fail("more than two codes per byte", codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] < 0 || codes[i] > 255) Fail("a code outside 0..255", i);
  }
  if (!codes.empty() && codes.back() == 0) Fail("an extended key without its second code", codes.size());
  if (IsPlain(bytes)) {
    if (codes.size() != bytes.size()) Fail("plain bytes gave another number of codes", codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      const int b = static_cast<unsigned char>(bytes[i]);
      const int expected = b == '\n' ? obl::kKeyEnter : b == 127 ? obl::kKeyBackspace : b;
      if (codes[i] != expected) Fail("a plain byte decoded as another code", i);
    }
  }
  return 0;
}
