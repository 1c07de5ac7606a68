#include "console/tones.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/terminal.h"
#include "platform/tone_device.h"

namespace obl {
namespace {

using Events = std::vector<ToneEvent>;

ToneEvent Tone(int hz) { return {ToneEvent::kStart, hz}; }
ToneEvent Wait(int ms) { return {ToneEvent::kWait, ms}; }
ToneEvent Stop() { return {ToneEvent::kStop, 0}; }

TEST(Tones, NoteFrequenciesOfTheDetunedScale) {
  struct Case {
    int octaves, step, hz;
  } cases[] = {
      {3, 7, 368},                 // 261 x 1.059^6 = 368.14
      {4, 2, 553},                 // 522 x 1.059 = 552.80
      {0, 1, 33},                  // 32.625
      {0, 0, 33},                  // a step below 1 multiplies nothing
      {4, 1, 522}, {5, 12, 1961},  // 1044 x 1.059^11 = 1961.4
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteHz(c.octaves, c.step), c.hz) << c.octaves << "," << c.step;
  }
}

TEST(Tones, AcceptSignal) {
  ConsoleSession session;
  PlaySignal(SignalKind::kAccept);
  EXPECT_EQ(RecordedTones(), (Events{Tone(368), Wait(50), Stop(), Tone(553), Wait(90), Stop()}));
}

// The sweep's facts: 602 steps, each a 2 ms wait then the next tone, from
// 400 Hz up to 2800 Hz and back down to 400 Hz in steps of 8 Hz, about
// 1.2 s in all, and silence at the end.
TEST(Tones, RejectSweepWaitsFirstThenRisesAndFalls) {
  ConsoleSession session;
  PlaySignal(SignalKind::kReject);
  const Events events = RecordedTones();
  ASSERT_EQ(events.size(), 2u * 602 + 1);
  EXPECT_EQ(events.back(), Stop());
  std::vector<int> hz;
  int waited_ms = 0;
  for (size_t i = 0; i + 1 < events.size(); i += 2) {
    ASSERT_EQ(events[i], Wait(2)) << "step " << i / 2;
    ASSERT_EQ(events[i + 1].kind, ToneEvent::kStart) << "step " << i / 2;
    waited_ms += events[i].value;
    hz.push_back(events[i + 1].value);
  }
  EXPECT_EQ(waited_ms, 1204);
  EXPECT_EQ(hz.front(), 400);
  EXPECT_EQ(hz.back(), 400);
  const auto peak = std::max_element(hz.begin(), hz.end());
  EXPECT_EQ(*peak, 2800);
  // Up to the peak and down from it, 8 Hz a step; the peak is held for two.
  for (auto it = hz.begin(); it + 1 < hz.end(); ++it) {
    const int step = *(it + 1) - *it;
    if (it < peak) {
      EXPECT_EQ(step, 8) << "rising, step " << it - hz.begin();
    } else if (it == peak) {
      EXPECT_EQ(step, 0) << "the peak";
    } else {
      EXPECT_EQ(step, -8) << "falling, step " << it - hz.begin();
    }
  }
}

TEST(Tones, ErrorBeepAndPause) {
  ConsoleSession session;
  ErrorBeep();
  WaitMs(500);
  EXPECT_EQ(RecordedTones(), (Events{Tone(390), Wait(75), Stop(), Tone(390), Wait(75), Stop(),
                                     Tone(390), Wait(75), Stop(), Wait(500)}));
}

TEST(Tones, BreakDuringASignalStopsTheToneAndThrows) {
  ConsoleSession session;
  RaiseBreak();
  EXPECT_THROW(PlaySignal(SignalKind::kReject), ConsoleBreak);
}

// Frequency from rising zero crossings: exact for a square wave, to within
// a sample of the first and last crossing.
double CrossingHz(const int16_t* samples, size_t count) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < count; ++i) {
    if (samples[i - 1] <= 0 && samples[i] > 0) {
      if (first < 0) first = static_cast<double>(i);
      last = static_cast<double>(i);
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * kToneSampleRate / (last - first);
}

TEST(Tones, AcceptSignalRenderedToWavHasItsTwoFrequencies) {
  std::string pattern = testing::TempDir() + "obl-tones-XXXXXX.wav";
  char* path = pattern.data();
  int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string variable = std::string("wav:") + path;
  setenv("OBL_TONES", variable.c_str(), 1);
  ConsoleSetup setup = ModelSetup();
  setup.recorded_tones = false;
  StartConsole(setup);
  unsetenv("OBL_TONES");
  PlaySignal(SignalKind::kAccept);
  ResetConsole();

  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  unlink(path);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  ASSERT_EQ(samples.size(), 140u * 48);  // 50 ms + 90 ms at 48 kHz
  EXPECT_NEAR(CrossingHz(samples.data(), 50 * 48), 368.0, 0.5);
  EXPECT_NEAR(CrossingHz(samples.data() + 50 * 48, 90 * 48), 553.0, 0.5);
}

}  // namespace
}  // namespace obl

namespace obl {
namespace {

// A machine without a speaker or a sound server.
ToneProbes NoToneDevices(const char* obl_tones) {
  ToneProbes probes;
  probes.obl_tones = obl_tones;
  probes.open_speaker = [] { return -1; };
  probes.open_audio = [] { return static_cast<PulseLink*>(nullptr); };
  return probes;
}

TEST(Tones, BellRingsForARefusalWhenNoToneDeviceWasFound) {
  OutputProfile profile;
  profile.style = OutputStyle::kPlain;
  const struct {
    const char* obl_tones;
    bool reject;  // the reject sweep, else the error beep (shorter: waits are real)
    bool bell;
  } cases[] = {
      {nullptr, true, true},     {nullptr, false, true},
      {"", false, true},         {"none", false, false},  // silence asked for
      {"speaker", false, false},  // asked for and missing: the note at the end says so
  };
  for (const auto& c : cases) {
    ConsoleSetup setup = CaptureSetup(profile);
    setup.recorded_tones = false;
    setup.tone_probes = NoToneDevices(c.obl_tones);
    ConsoleSession session(setup);
    WriteText("x");
    if (c.reject) {
      PlaySignal(SignalKind::kReject);
    } else {
      ErrorBeep();
    }
    PlaySignal(SignalKind::kAccept);
    FlushScreen();
    EXPECT_EQ(CapturedOutput(), c.bell ? "x\a" : "x") << (c.obl_tones ? c.obl_tones : "(unset)");
  }
}

}  // namespace
}  // namespace obl
