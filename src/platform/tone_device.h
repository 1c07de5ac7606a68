// The tone generator: start a tone in hertz, change or stop it, wait a number
// of milliseconds. One struct for every backend, chosen once per run:
//
//   kSpeaker  the PC speaker through an evdev node with SND_TONE (pcspkr)
//   kAudio    the sound card through the sound server: libpulse-simple,
//             loaded with dlopen (PulseAudio, or PipeWire's pulse server)
//   kSilent   no sound, but every wait still takes its time
//   kWav      a 48 kHz mono WAV file written when the device is closed
//   kTrace    a recorder: events kept in memory (and written as text lines
//             to a file when one is named); waits take no time
//
// PCM backends render a square wave sample-exactly, with the phase carried
// across frequency changes and stops (a stop and a start with no wait between
// make one unbroken tone); sleeping backends keep time by absolute
// deadlines, so 602 waits of 2 ms last 1.204 s, not more.
#ifndef OBL_PLATFORM_TONE_DEVICE_H_
#define OBL_PLATFORM_TONE_DEVICE_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace obl {

enum class ToneBackend { kSilent, kSpeaker, kAudio, kWav, kTrace };

inline constexpr int kToneSampleRate = 48000;

struct ToneEvent {
  enum Kind { kStart, kStop, kWait } kind;
  int value = 0;  // hz for kStart, ms for kWait, 0 for kStop
  bool operator==(const ToneEvent&) const = default;
};

struct PulseLink;  // the loaded library and its stream

struct ToneDevice {
  ToneBackend backend = ToneBackend::kSilent;
  int fd = -1;                    // kSpeaker: the evdev node
  PulseLink* pulse = nullptr;     // kAudio
  std::string path;               // kWav: the file; kTrace: the text file, may be empty
  int hz = 0;                     // the tone now sounding, 0 = silence
  double phase = 0;               // PCM: position in the square wave's period, 0..1
  std::vector<int16_t> pcm;       // kWav: every sample so far; kAudio: a block to write
  std::vector<ToneEvent> events;  // kTrace
  timespec deadline{};            // sleeping backends: the end of the last wait
  bool has_deadline = false;
  bool interrupted = false;  // a wait was cut short by the break flag
  bool none_found = false;   // kSilent because the automatic choice found no device
};

// What the automatic choice may probe, so tests can fake the machine.
struct ToneProbes {
  const char* obl_tones = nullptr;         // OBL_TONES, null if unset
  std::function<int()> open_speaker;       // an evdev fd with SND_TONE, or -1
  std::function<PulseLink*()> open_audio;  // a connected stream, or null
};

// Probes of the real machine: scans /dev/input for a writable SND_TONE node;
// loads libpulse-simple.so.0 and connects (failures are silent).
ToneProbes MachineToneProbes();

// OBL_TONES: "speaker", "audio", "none", "wav:FILE", "trace:FILE" (or
// "trace" for memory only); unset or empty: speaker, else audio, else
// silent with none_found set. A named backend that cannot be opened falls back to silent, and
// *note (if given) says why; an unknown value does the same.
ToneDevice OpenToneDevice(const ToneProbes& probes, std::string* note = nullptr);
ToneDevice TraceToneDevice();  // the in-memory recorder

// Starts a tone of hz (> 0), or changes the one sounding without a gap.
void StartTone(ToneDevice& device, int hz);
void StopTone(ToneDevice& device);
// Waits ms while the tone (or silence) goes on. Returns early, with the tone
// stopped and `interrupted` set, when the break flag is set.
void ToneWait(ToneDevice& device, int ms);
// A pause with nothing sounding, outside a signal: the sleeping and audio
// backends sleep (by deadline), kWav renders silence, kTrace records a wait.
void PauseTones(ToneDevice& device, int ms);
// Lets queued sound play out (PCM backends); before key reads and at the end.
void FinishTones(ToneDevice& device);
// Stops any tone, finishes, and releases the device; kWav writes its file
// here. False when the WAV file could not be written.
bool CloseToneDevice(ToneDevice& device);

// The WAV bytes (RIFF, PCM 16-bit mono, kToneSampleRate) of samples.
std::string EncodeWav(const std::vector<int16_t>& samples);
// One line per event: "tone 368", "wait 50", "stop".
std::string FormatToneEvents(const std::vector<ToneEvent>& events);

}  // namespace obl

#endif  // OBL_PLATFORM_TONE_DEVICE_H_
