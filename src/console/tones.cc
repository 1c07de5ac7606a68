/*
 * Plays notes, signals and pauses on the session's tone device, blocking until they are done. Each
 * one starts with BeforeTones, which flushes the screen and clears the interrupted flag, and ends
 * with AfterTones, which turns that flag into a ConsoleBreak. The throw must come after StopTone,
 * or a tone could be left sounding.
 */
#include "console/tones.h"

#include <cmath>

#include "console/console_state.h"

namespace obl {
namespace {

constexpr long double kBaseHz = 32.625L;
constexpr long double kStepFactor = 1.059L;
constexpr int kErrorBeepHz = 390;
constexpr int kErrorBeepMs = 75;
constexpr int kSweepStepMs = 2;

ToneDevice& Tones() { return Console().tones; }

// The screen shows what led to the tone before it sounds.
void BeforeTones() {
  FlushScreen();
  Tones().interrupted = false;
}

void AfterTones() {
  if (Tones().interrupted) throw ConsoleBreak{};
}

// Silence by default must not hide a refusal; a chosen silence (OBL_TONES=none) does.
void RingBellIfNoDevice() {
  ConsoleState& state = Console();
  if (!state.tones.none_found || !state.bell_heard) return;
  state.pending += '\a';
  FlushScreen();
}

}  // namespace

int NoteHz(int octaves, int step) {
  long double hz = kBaseHz;
  for (int i = 0; i < octaves; ++i) hz *= 2.0L;
  // Starts at 1 because step 1 is the octave's base note. NoteHz(3, 7) doubles 32.625 to 261,
  // multiplies by 1.059 six times to about 368.1 and returns 368.
  for (int i = 1; i < step; ++i) hz *= kStepFactor;
  return static_cast<int>(std::nearbyint(hz));
}

void PlayNote(int octaves, int step, int duration_ms) {
  BeforeTones();
  ToneDevice& device = Tones();
  StartTone(device, NoteHz(octaves, step));
  ToneWait(device, duration_ms);
  StopTone(device);
  AfterTones();
}

void PlaySignal(SignalKind kind) {
  if (kind == SignalKind::kAccept) {
    // An interruption in the first note makes PlayNote throw, so the second does not start.
    PlayNote(3, 7, 50);
    PlayNote(4, 2, 90);
    return;
  }
  BeforeTones();
  RingBellIfNoDevice();
  ToneDevice& device = Tones();
  // Both loops include k = 350, so the 2800 Hz peak is set twice, giving 301 steps each way.
  for (int k = 50; k <= 350 && !device.interrupted; ++k) {
    ToneWait(device, kSweepStepMs);
    StartTone(device, 8 * k);
  }
  for (int k = 350; k >= 50 && !device.interrupted; --k) {
    ToneWait(device, kSweepStepMs);
    StartTone(device, 8 * k);
  }
  StopTone(device);
  AfterTones();
}

void ErrorBeep() {
  BeforeTones();
  RingBellIfNoDevice();
  ToneDevice& device = Tones();
  for (int i = 0; i < 3 && !device.interrupted; ++i) {
    StartTone(device, kErrorBeepHz);
    ToneWait(device, kErrorBeepMs);
    StopTone(device);
  }
  AfterTones();
}

void WaitMs(int ms) {
  BeforeTones();
  FinishTones(Tones());
  PauseTones(Tones(), ms);
  AfterTones();
}

}  // namespace obl
