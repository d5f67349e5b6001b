// The sound a run wrote through ALSA's file plugin: a test points
// ALSA_CONFIG_PATH at a configuration (alsa_file_config) whose default PCM
// writes a WAV file over a null device, then reads how long each tone
// sounded from the wave's zero crossings.
//
//   write_file(dir / "asound.conf", alsa_file_config(dir / "out.wav"));
//   ... the program runs with ALSA_CONFIG_PATH=<dir>/asound.conf ...
//   EXPECT_NEAR(tone_seconds(read_wav(read_file(dir / "out.wav")), 1200), 1.1, 0.1);
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeq::e2e {

// An ALSA configuration whose default PCM writes the WAV file `wav`.
inline std::string alsa_file_config(std::string_view wav) {
  return "pcm.!default { type file; slave { pcm { type null } }; file \"" + std::string(wav) +
         "\"; format \"wav\" }\n";
}

// A mono 16-bit wave: its rate and samples.
struct Wave {
  unsigned rate = 0;
  std::vector<std::int16_t> samples;
};

// The wave of a WAV file's bytes; a data size the writer never patched (a
// program that was killed) is taken as the rest of the file. Throws
// std::runtime_error for bytes that are no WAV file.
inline Wave read_wav(std::string_view b) {
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    throw std::runtime_error("not a WAV file");
  }
  Wave wave;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string_view id = b.substr(at, 4);
    std::size_t size = le(at + 4, 4);
    at += 8;
    if (id == "fmt " && at + 16 <= b.size()) {
      wave.rate = le(at + 4, 4);
    } else if (id == "data") {
      if (size == 0 || at + size > b.size()) size = b.size() - at;
      for (std::size_t i = at; i + 1 < at + size; i += 2) {
        wave.samples.push_back(static_cast<std::int16_t>(le(i, 2)));
      }
      return wave;
    }
    at += size + (size & 1);
  }
  throw std::runtime_error("a WAV file without data");
}

// The seconds of the wave that sound at `hz` (within 4%), measured over
// runs of eight half periods, so that one crossing's rounding to a sample
// does not count.
inline double tone_seconds(const Wave& wave, double hz) {
  std::vector<std::size_t> crossings;
  for (std::size_t i = 1; i < wave.samples.size(); ++i) {
    if ((wave.samples[i] < 0) != (wave.samples[i - 1] < 0)) crossings.push_back(i);
  }
  constexpr std::size_t span = 8;
  std::size_t samples = 0;
  for (std::size_t k = 0; k + span < crossings.size(); ++k) {
    const double measured = wave.rate * static_cast<double>(span) /
                            (2.0 * static_cast<double>(crossings[k + span] - crossings[k]));
    if (std::abs(measured - hz) <= 0.04 * hz) samples += crossings[k + 1] - crossings[k];
  }
  return wave.rate == 0 ? 0.0 : static_cast<double>(samples) / wave.rate;
}

}  // namespace zeq::e2e
