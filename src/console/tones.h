// The signal tones: notes of a slightly detuned scale, the accept and reject
// signals and the error beep. They block until they have sounded.
#ifndef OBL_CONSOLE_TONES_H_
#define OBL_CONSOLE_TONES_H_

namespace obl {

enum class SignalKind { kAccept, kReject };

// The frequency of a note: 32.625 Hz doubled `octaves` times, times 1.059
// (step - 1) times, rounded to whole hertz (halves to even).
int NoteHz(int octaves, int step);

// One note: the tone of NoteHz(octaves, step) for duration_ms, then silence.
void PlayNote(int octaves, int step, int duration_ms);

// Accept: 368 Hz for 50 ms, then 553 Hz for 90 ms. Reject: a sweep of 602
// steps of 2 ms, each wait first, from 400 Hz up to 2800 Hz and down again
// to 400 Hz in steps of 8 Hz, then silence (about 1.2 s). When the automatic
// choice found no tone device, the reject signal also rings the terminal's
// bell (BEL on a terminal), so that a visual or audible bell shows it.
void PlaySignal(SignalKind kind);

// Three times: 390 Hz for 75 ms, stop; the bell too, as for a reject.
void ErrorBeep();

// A pause of ms with nothing sounding (queued sound plays out first).
void WaitMs(int ms);

}  // namespace obl

#endif  // OBL_CONSOLE_TONES_H_
