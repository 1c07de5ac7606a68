/*
 * Plays timed tones on an evdev speaker or a PulseAudio stream, records them as a WAV file or an
 * event trace, or just keeps their time in silence. OpenToneDevice chooses the backend; after that
 * StartTone and StopTone set the pitch and ToneWait lets time pass. The sampled backends make
 * their sound only inside the waits, from the pitch and phase kept in the device, while the
 * speaker sounds by itself and the wait sleeps. A break ends a wait early, stops the tone and sets
 * interrupted. CloseToneDevice must come last, since the WAV file is written only there.
 */
#include "platform/tone_device.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/terminal.h"

namespace obl {

// The few declarations of <pulse/simple.h> obl needs, so that building needs
// no PulseAudio headers and running needs no PulseAudio library.
extern "C" {
struct pa_simple;
// Passed to the library by pointer, so the order and types of the fields must match its own
// pa_sample_spec; the same holds for PaBufferAttr and pa_buffer_attr.
struct PaSampleSpec {
  int format;  // pa_sample_format_t
  uint32_t rate;
  uint8_t channels;
};
struct PaBufferAttr {
  uint32_t maxlength, tlength, prebuf, minreq, fragsize;
};
using PaSimpleNew = pa_simple* (*)(const char*, const char*, int, const char*, const char*,
                                   const PaSampleSpec*, const void*, const PaBufferAttr*, int*);
using PaSimpleWrite = int (*)(pa_simple*, const void*, size_t, int*);
using PaSimpleDrain = int (*)(pa_simple*, int*);
using PaSimpleFree = void (*)(pa_simple*);
}

struct PulseLink {
  void* library = nullptr;
  pa_simple* stream = nullptr;
  PaSimpleWrite write = nullptr;
  PaSimpleDrain drain = nullptr;
  PaSimpleFree free = nullptr;
  bool ok = true;         // false after a failed write: the rest is silent
  bool unplayed = false;  // written since the last drain
};

namespace {

constexpr int kPaStreamPlayback = 1;
constexpr int kPaSampleS16le = 3;
constexpr int16_t kAmplitude = 8000;
constexpr int kPulseTargetMs = 20;
constexpr int kPulseChunkMs = 10;
constexpr long long kDeadlineSlackNs = 50'000'000;  // idle longer than this: start afresh

bool HasToneBit(int fd) {
  // The size rounds SND_MAX + 1 bits up to whole longs. With 64-bit longs, SND_TONE (2) is bit 2
  // of word 0.
  unsigned long bits[(SND_MAX + 8 * sizeof(long)) / (8 * sizeof(long))] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  return (bits[SND_TONE / (8 * sizeof(long))] >> (SND_TONE % (8 * sizeof(long)))) & 1;
}

int OpenToneNode(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (!HasToneBit(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

int FindSpeaker() {
  // The pcspkr driver's node has a stable name; any other SND_TONE node serves too.
  int fd = OpenToneNode("/dev/input/by-path/platform-pcspkr-event-spkr");
  if (fd >= 0) return fd;
  DIR* dir = opendir("/dev/input");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    fd = OpenToneNode(std::string("/dev/input/") + entry->d_name);
    if (fd >= 0) break;
  }
  closedir(dir);
  // Still -1 when no node served, since OpenToneNode gives -1 for each one it turns down.
  return fd;
}

PulseLink* OpenPulse() {
  void* library = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto open_stream = reinterpret_cast<PaSimpleNew>(dlsym(library, "pa_simple_new"));
  auto link = new PulseLink;
  link->library = library;
  link->write = reinterpret_cast<PaSimpleWrite>(dlsym(library, "pa_simple_write"));
  link->drain = reinterpret_cast<PaSimpleDrain>(dlsym(library, "pa_simple_drain"));
  link->free = reinterpret_cast<PaSimpleFree>(dlsym(library, "pa_simple_free"));
  if (open_stream && link->write && link->drain && link->free) {
    PaSampleSpec sample_format{kPaSampleS16le, kToneSampleRate, 1};
    // The buffer length in bytes: samples per millisecond, times milliseconds, times 2 bytes a
    // sample. A rate of 48000 would give 48 * 20 * 2 = 1920. A short buffer keeps tones close to
    // their calls; UINT32_MAX leaves the other fields to the server.
    uint32_t target = kToneSampleRate / 1000 * kPulseTargetMs * 2;
    PaBufferAttr attr{UINT32_MAX, target, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    int error = 0;
    link->stream = open_stream(nullptr, "obl", kPaStreamPlayback, nullptr, "signal tones", &sample_format,
                               nullptr, &attr, &error);
  }
  // Covers a missing symbol as well as a refused connection, so a link that is returned has a
  // stream and all its functions.
  if (link->stream == nullptr) {
    dlclose(library);
    delete link;
    return nullptr;
  }
  return link;
}

void ClosePulse(PulseLink* link) {
  if (link == nullptr) return;
  int error = 0;
  if (link->ok) link->drain(link->stream, &error);
  // The stream goes before the library, because the code that frees it lives there.
  link->free(link->stream);
  dlclose(link->library);
  delete link;
}

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

long long Nanos(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec FromNanos(long long ns) {
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Sleeps until the device's deadline, moved on by ms; false on a break.
bool SleepUntilDeadline(ToneDevice& device, int ms) {
  long long now = Nanos(Now());
  long long deadline = Nanos(device.deadline);
  // Counting from the old deadline keeps time lost between waits from adding up. With the deadline
  // at 100 ms and now at 103, a wait of 20 ends at 120; with now at 200 the old deadline is over
  // 50 ms past, so the wait ends at 220.
  if (!device.has_deadline || deadline < now - kDeadlineSlackNs) deadline = now;
  deadline += static_cast<long long>(ms) * 1'000'000;
  device.deadline = FromNanos(deadline);
  device.has_deadline = true;
  for (;;) {
    if (BreakPending()) return false;
    long long left = deadline - Nanos(Now());
    if (left <= 0) return true;
    timespec wait = FromNanos(left);
    pollfd wake = {BreakWakeFd(), POLLIN, 0};
    // May return early on a signal or a wake byte, so the loop tests the flag and the clock again.
    // Without a wake descriptor it polls nothing and just sleeps.
    ppoll(&wake, wake.fd >= 0 ? 1 : 0, &wait, nullptr);
  }
}

// Makes a square wave, high for the first half of each period. A pitch of one eighth of the sample
// rate steps the phase by 0.125, giving four high samples and four low. The phase lives in the
// device, so a tone runs on smoothly from one chunk to the next.
void RenderSamples(ToneDevice& device, int count, std::vector<int16_t>* out) {
  if (device.hz == 0) {
    out->insert(out->end(), static_cast<size_t>(count), 0);
    return;
  }
  double step = static_cast<double>(device.hz) / kToneSampleRate;
  for (int i = 0; i < count; ++i) {
    out->push_back(device.phase < 0.5 ? kAmplitude : static_cast<int16_t>(-kAmplitude));
    device.phase += step;
    if (device.phase >= 1.0) device.phase -= 1.0;
  }
}

bool PulseWait(ToneDevice& device, int ms) {
  PulseLink& link = *device.pulse;
  // Short chunks let a break be noticed between writes: 25 ms goes out as 10, 10 and 5. The
  // blocking write sets the pace once the server's buffer is full.
  for (int done = 0; done < ms; done += kPulseChunkMs) {
    if (BreakPending()) return false;
    int chunk = std::min(kPulseChunkMs, ms - done);
    device.pcm.clear();
    RenderSamples(device, kToneSampleRate / 1000 * chunk, &device.pcm);
    // After a failed write the clock takes over, so the remaining chunks still last their time.
    if (!link.ok) {
      if (!SleepUntilDeadline(device, chunk)) return false;
      continue;
    }
    int error = 0;
    if (link.write(link.stream, device.pcm.data(), device.pcm.size() * 2, &error) < 0)
      link.ok = false;
    link.unplayed = true;
  }
  return !BreakPending();
}

void Record(ToneDevice& device, ToneEvent event) {
  device.events.push_back(event);
  // The event is kept in memory even without a file. With one, each line is written at once, so
  // the trace is complete up to the last event if the process dies.
  if (device.fd < 0) return;
  std::string line = FormatToneEvents({event});
  ssize_t ignored = write(device.fd, line.data(), line.size());
  (void)ignored;
}

// A pitch of 0 silences the speaker; any other keeps sounding until the next event, with no
// further help from the process.
void WriteSpeaker(int fd, int hz) {
  input_event event;
  std::memset(&event, 0, sizeof event);
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = hz;
  ssize_t ignored = write(fd, &event, sizeof event);
  (void)ignored;
}

ToneDevice Fallback(std::string* note, const std::string& why) {
  if (note) *note = why;
  return ToneDevice{};
}

// Lowest byte first: 0x1234 in 2 bytes gives 34, then 12.
void PutLittleEndian(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

ToneProbes MachineToneProbes() {
  ToneProbes probes;
  probes.obl_tones = getenv("OBL_TONES");
  probes.open_speaker = FindSpeaker;
  probes.open_audio = OpenPulse;
  return probes;
}

ToneDevice TraceToneDevice() {
  ToneDevice device;
  device.backend = ToneBackend::kTrace;
  return device;
}

ToneDevice OpenToneDevice(const ToneProbes& probes, std::string* note) {
  std::string choice = probes.obl_tones ? probes.obl_tones : "";
  ToneDevice device;
  // Unset and empty mean the same: try the speaker, then audio. A backend asked for by name is not
  // replaced by another; its failure goes into the note.
  if (choice.empty() || choice == "speaker") {
    int fd = probes.open_speaker ? probes.open_speaker() : -1;
    if (fd >= 0) {
      device.backend = ToneBackend::kSpeaker;
      device.fd = fd;
      // Withdrawn again in CloseToneDevice, before the descriptor is closed.
      SetEmergencySpeaker(fd);
      return device;
    }
    if (!choice.empty())
      return Fallback(
          note,
          "OBL_TONES=speaker: no writable PC speaker (evdev SND_TONE) found; tones are silent");
  }
  if (choice.empty() || choice == "audio") {
    PulseLink* link = probes.open_audio ? probes.open_audio() : nullptr;
    if (link != nullptr) {
      device.backend = ToneBackend::kAudio;
      device.pulse = link;
      return device;
    }
    if (!choice.empty())
      return Fallback(note,
                      "OBL_TONES=audio: no sound server reached through libpulse-simple.so.0; "
                      "tones are silent");
    // Only the automatic choice gets here, and it sets a flag instead of writing a note.
    device.none_found = true;
    return device;
  }
  if (choice == "none") return device;
  if (choice == "trace" || choice.rfind("trace:", 0) == 0 || choice.rfind("wav:", 0) == 0) {
    bool wav = choice[0] == 'w';
    device.backend = wav ? ToneBackend::kWav : ToneBackend::kTrace;
    if (choice != "trace") {
      // Cut at the first colon, so wav:a:b.wav names the file a:b.wav. Opening it now reports a
      // bad path before any tone is played.
      device.path = choice.substr(choice.find(':') + 1);
      device.fd = open(device.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (device.fd < 0) {
        return Fallback(note, "OBL_TONES=" + choice + ": cannot create " + device.path + ": " +
                                  std::strerror(errno) + "; tones are silent");
      }
    }
    return device;
  }
  return Fallback(note,
                  "OBL_TONES=" + choice +
                      ": unknown (speaker, audio, none, wav:FILE, trace:FILE); tones are silent");
}

void StartTone(ToneDevice& device, int hz) {
  switch (device.backend) {
    case ToneBackend::kTrace:
      Record(device, {ToneEvent::kStart, hz});
      break;
    case ToneBackend::kSpeaker:
      WriteSpeaker(device.fd, hz);
      break;
    case ToneBackend::kWav:  // the samples are made by the waits
    case ToneBackend::kAudio:
    case ToneBackend::kSilent:
      break;
  }
  // Set for every backend: the sampled ones read it in their next wait, and the others use it to
  // know that a tone is on.
  device.hz = hz;
}

void StopTone(ToneDevice& device) {
  switch (device.backend) {
    case ToneBackend::kTrace:
      Record(device, {ToneEvent::kStop, 0});
      break;
    case ToneBackend::kSpeaker:
      WriteSpeaker(device.fd, 0);
      break;
    case ToneBackend::kWav:  // the samples are made by the waits
    case ToneBackend::kAudio:
    case ToneBackend::kSilent:
      break;
  }
  device.hz = 0;
}

// Trace and WAV do not sleep; they note the duration or make its samples and return at once. The
// other backends take real time.
void ToneWait(ToneDevice& device, int ms) {
  bool finished = true;
  switch (device.backend) {
    case ToneBackend::kTrace:
      Record(device, {ToneEvent::kWait, ms});
      finished = !BreakPending();
      break;
    case ToneBackend::kWav:
      RenderSamples(device, kToneSampleRate / 1000 * ms, &device.pcm);
      finished = !BreakPending();
      break;
    case ToneBackend::kAudio:
      finished = PulseWait(device, ms);
      break;
    case ToneBackend::kSilent:
    case ToneBackend::kSpeaker:
      finished = SleepUntilDeadline(device, ms);
      break;
  }
  if (!finished) {
    device.interrupted = true;
    if (device.hz != 0) StopTone(device);
  }
}

void PauseTones(ToneDevice& device, int ms) {
  if (device.hz != 0) StopTone(device);
  // The stream gets no silent samples for a pause; the clock alone measures it, and sound already
  // written can play out meanwhile.
  if (device.backend == ToneBackend::kAudio) {
    if (!SleepUntilDeadline(device, ms)) device.interrupted = true;
    return;
  }
  ToneWait(device, ms);
}

void FinishTones(ToneDevice& device) {
  // The drain blocks until the written sound has played, so it is skipped after a break. Clearing
  // unplayed makes a second call return at once.
  if (device.backend == ToneBackend::kAudio && device.pulse->ok && device.pulse->unplayed &&
      !BreakPending()) {
    int error = 0;
    if (device.pulse->drain(device.pulse->stream, &error) < 0) device.pulse->ok = false;
    device.pulse->unplayed = false;
  }
}

bool CloseToneDevice(ToneDevice& device) {
  if (device.hz != 0) StopTone(device);
  bool ok = true;
  switch (device.backend) {
    case ToneBackend::kSpeaker:
      // Withdrawn first, or a signal after the close could write a tone event to a descriptor
      // number that now belongs to another file.
      SetEmergencySpeaker(-1);
      close(device.fd);
      break;
    case ToneBackend::kAudio:
      ClosePulse(device.pulse);
      device.pulse = nullptr;
      break;
    case ToneBackend::kWav: {
      std::string bytes = EncodeWav(device.pcm);
      // Only the WAV backend can make the result false: a file not stored in full or not closed
      // cleanly is a failure.
      ok = device.fd >= 0 &&
           write(device.fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (device.fd >= 0 && close(device.fd) != 0) ok = false;
      break;
    }
    case ToneBackend::kTrace:
      if (device.fd >= 0) close(device.fd);
      break;
    case ToneBackend::kSilent:
      break;
  }
  device.fd = -1;
  // A second close then finds nothing to release and returns true, and later waits only sleep.
  device.backend = ToneBackend::kSilent;
  return ok;
}

std::string EncodeWav(const std::vector<int16_t>& samples) {
  uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // Counts what follows the first 8 bytes of a 44-byte header. For 100 samples the data is 200
  // bytes, this field is 236 and the whole file is 244.
  PutLittleEndian(&out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  PutLittleEndian(&out, 16, 4);
  PutLittleEndian(&out, 1, 2);  // PCM
  PutLittleEndian(&out, 1, 2);  // mono
  PutLittleEndian(&out, kToneSampleRate, 4);
  PutLittleEndian(&out, kToneSampleRate * 2, 4);
  PutLittleEndian(&out, 2, 2);
  PutLittleEndian(&out, 16, 2);
  out += "data";
  PutLittleEndian(&out, data_bytes, 4);
  // The cast keeps the two's complement bits: -8000 becomes 0xE0C0, stored as C0 E0.
  for (int16_t sample : samples) PutLittleEndian(&out, static_cast<uint16_t>(sample), 2);
  return out;
}

// Record formats its single events here too, so a trace file and a formatted event list read the
// same: a start at 800, a wait of 50 and a stop give the lines tone 800, wait 50 and stop.
std::string FormatToneEvents(const std::vector<ToneEvent>& events) {
  std::string out;
  for (const ToneEvent& event : events) {
    switch (event.kind) {
      case ToneEvent::kStart:
        out += "tone " + std::to_string(event.value) + "\n";
        break;
      case ToneEvent::kStop:
        out += "stop\n";
        break;
      case ToneEvent::kWait:
        out += "wait " + std::to_string(event.value) + "\n";
        break;
    }
  }
  return out;
}

}  // namespace obl
