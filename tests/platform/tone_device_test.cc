#include "platform/tone_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace obl {
namespace {

// A stand-in for a connected sound-server stream; never dereferenced by the
// choice itself, only stored.
PulseLink* FakeStream() { return reinterpret_cast<PulseLink*>(0x1); }

TEST(ToneChoice, AutomaticOrderAndOverrides) {
  int speaker_fd = dup(STDERR_FILENO);
  ASSERT_GE(speaker_fd, 0);
  struct Case {
    const char* obl_tones;
    bool has_speaker;
    bool has_audio;
    ToneBackend backend;
    bool noted;
  } cases[] = {
      {nullptr, true, true, ToneBackend::kSpeaker, false},
      {nullptr, false, true, ToneBackend::kAudio, false},
      {nullptr, false, false, ToneBackend::kSilent, false},
      {"", false, true, ToneBackend::kAudio, false},
      {"audio", true, true, ToneBackend::kAudio, false},
      {"speaker", true, true, ToneBackend::kSpeaker, false},
      {"speaker", false, true, ToneBackend::kSilent, true},
      {"audio", true, false, ToneBackend::kSilent, true},
      {"none", true, true, ToneBackend::kSilent, false},
      {"trace", true, true, ToneBackend::kTrace, false},
      {"beeper", true, true, ToneBackend::kSilent, true},
      {"wav:/nonexistent-dir/x.wav", true, true, ToneBackend::kSilent, true},
  };
  for (const Case& c : cases) {
    int speaker_probes = 0, audio_probes = 0;
    ToneProbes probes;
    probes.obl_tones = c.obl_tones;
    probes.open_speaker = [&] {
      ++speaker_probes;
      return c.has_speaker ? speaker_fd : -1;
    };
    probes.open_audio = [&] {
      ++audio_probes;
      return c.has_audio ? FakeStream() : nullptr;
    };
    std::string note;
    ToneDevice device = OpenToneDevice(probes, &note);
    std::string label = c.obl_tones ? c.obl_tones : "(unset)";
    EXPECT_EQ(device.backend, c.backend) << label;
    EXPECT_EQ(!note.empty(), c.noted) << label << ": " << note;
    // Only silence that nobody chose is made up for by the terminal's bell.
    const bool automatic = c.obl_tones == nullptr || c.obl_tones[0] == '\0';
    EXPECT_EQ(device.none_found, automatic && device.backend == ToneBackend::kSilent) << label;
    // Nothing is probed that the choice does not need (no sound server
    // connection when the speaker is there or tones are off).
    if (device.backend == ToneBackend::kSpeaker) {
      EXPECT_EQ(audio_probes, 0) << label;
    }
    if (c.obl_tones && std::string(c.obl_tones) == "none") {
      EXPECT_EQ(speaker_probes + audio_probes, 0);
    }
  }
  SetEmergencySpeaker(-1);
  close(speaker_fd);
}

TEST(ToneDevice, TraceLinesAndWavHeader) {
  ToneDevice device = TraceToneDevice();
  StartTone(device, 368);
  ToneWait(device, 50);
  StopTone(device);
  EXPECT_EQ(FormatToneEvents(device.events), "tone 368\nwait 50\nstop\n");

  std::string wav = EncodeWav({1, -1});
  ASSERT_EQ(wav.size(), 48u);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 |
           uint32_t(uint8_t(wav[at + 2])) << 16 | uint32_t(uint8_t(wav[at + 3])) << 24;
  };
  EXPECT_EQ(u32(4), 40u);      // RIFF size
  EXPECT_EQ(u32(24), 48000u);  // sample rate
  EXPECT_EQ(u32(28), 96000u);  // bytes per second
  EXPECT_EQ(u32(40), 4u);      // data size
  EXPECT_EQ(wav.substr(44), std::string("\x01\x00\xff\xff", 4));
}

TEST(ToneDevice, SquareWaveKeepsItsPhaseAcrossChanges) {
  ToneDevice device;
  device.backend = ToneBackend::kWav;
  StartTone(device, 1500);
  ToneWait(device, 1);     // 48 samples: one and a half periods of 32
  StartTone(device, 500);  // changed without a stop: the new period goes on from mid-period
  ToneWait(device, 1);
  StopTone(device);
  ToneWait(device, 1);
  ASSERT_EQ(device.pcm.size(), 144u);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(device.pcm[i] > 0, i % 32 < 16) << i;
  for (int i = 48; i < 96; ++i) EXPECT_LT(device.pcm[i], 0) << i;
  for (int i = 96; i < 144; ++i) EXPECT_EQ(device.pcm[i], 0) << i;
}

}  // namespace
}  // namespace obl
