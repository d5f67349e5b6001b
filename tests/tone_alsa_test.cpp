// The ALSA sink, heard through ALSA's file plugin: each test points
// ALSA_CONFIG_PATH at its own configuration, whose default PCM writes a WAV
// file over a null device, then reads the wave back.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "test_support.h"
#include "tone.h"

namespace zeq {
namespace {

using namespace std::chrono_literals;

bool wait_for(ThreadWakeup& waker, const std::function<bool()>& done) {
  return test::wait_on_waker(waker, done, 20s);
}

struct Wav {
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::vector<std::int16_t> samples;
  double seconds() const { return static_cast<double>(samples.size()) / rate; }
};

std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b{std::istreambuf_iterator<char>(in), {}};
  Wav wav;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << path << " is not a WAV file (" << b.size() << " bytes)";
    return wav;
  }
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    std::size_t size = le(b, at + 4, 4);
    at += 8;
    if (id == "fmt ") {
      wav.channels = le(b, at + 2, 2);
      wav.rate = le(b, at + 4, 4);
      wav.bits = le(b, at + 14, 2);
    } else if (id == "data") {
      // A header the writer never patched leaves the size 0 or too big.
      if (size == 0 || at + size > b.size()) size = b.size() - at;
      for (std::size_t i = at; i + 1 < at + size; i += 2) {
        wav.samples.push_back(static_cast<std::int16_t>(le(b, i, 2)));
      }
      break;
    }
    at += size + (size & 1);
  }
  return wav;
}

// A stretch of one frequency, found from the wave's zero crossings.
struct Segment {
  double frequency;
  std::size_t begin, end;   // samples; the first and last reach the file's ends
  std::size_t first, last;  // crossings within: indexes into `crossings`
};

struct Analysis {
  std::vector<std::size_t> crossings;
  std::vector<Segment> segments;
};

Analysis analyse(const Wav& wav) {
  Analysis a;
  const auto& s = wav.samples;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if ((s[i] < 0) != (s[i - 1] < 0)) a.crossings.push_back(i);
  }
  const auto& c = a.crossings;
  std::vector<Segment> raw;
  for (std::size_t k = 0; k + 1 < c.size(); ++k) {
    const double half = static_cast<double>(c[k + 1] - c[k]);
    if (!raw.empty()) {
      const double ref = static_cast<double>(c[raw.back().first + 1] - c[raw.back().first]);
      if (std::abs(half - ref) <= std::max(1.0, 0.03 * ref)) {
        raw.back().last = k + 1;
        continue;
      }
    }
    raw.push_back({0, 0, 0, k, k + 1});
  }
  for (Segment& r : raw) {
    r.frequency = wav.rate * static_cast<double>(r.last - r.first) /
                  (2.0 * static_cast<double>(c[r.last] - c[r.first]));
  }
  // A half period that straddles a change of frequency forms a tiny stretch
  // of its own; it joins its neighbour.
  for (const Segment& r : raw) {
    if (r.last - r.first < 4 && !a.segments.empty()) {
      a.segments.back().last = r.last;
      continue;
    }
    a.segments.push_back(r);
  }
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    Segment& g = a.segments[i];
    g.begin = i == 0 ? 0 : c[g.first];
    g.end = i + 1 == a.segments.size() ? s.size() : c[g.last];
  }
  return a;
}

double seconds(const Wav& wav, const Segment& g) {
  return static_cast<double>(g.end - g.begin) / wav.rate;
}

int peak(const Wav& wav) {
  int p = 0;
  for (std::int16_t v : wav.samples) p = std::max(p, std::abs(static_cast<int>(v)));
  return p;
}

class AlsaFileSink : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = dir_ / "out.wav";
    configure("pcm.!default { type file; slave { pcm { type null } }; file \"" + wav_.string() +
              "\"; format \"wav\" }\n");
  }

  // Each test's configuration is a new file, so ALSA reloads it at the next open.
  void configure(const std::string& text) {
    const auto conf = dir_ / "asound.conf";
    std::ofstream(conf) << text;
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }

  // Plays `notes` through a fresh ALSA sink, all queued at once, and returns
  // the wave written once the queue is idle and gone.
  Wav play(const std::vector<Note>& notes, Clock::duration* elapsed = nullptr) {
    auto sink = alsa_sink();
    if (!sink) {
      ADD_FAILURE() << "the file PCM did not open";
      return {};
    }
    ThreadWakeup waker;
    const auto start = Clock::now();
    {
      ToneQueue queue(std::move(sink), waker);
      for (const Note& n : notes) EXPECT_TRUE(queue.try_push(n));
      EXPECT_TRUE(wait_for(waker, [&] { return queue.idle(); }));
    }
    if (elapsed) *elapsed = Clock::now() - start;
    return read_wav(wav_);
  }

  e2e::TempDir scratch_;
  std::filesystem::path dir_ = scratch_.path();
  std::filesystem::path wav_;
};

constexpr auto alert = std::chrono::nanoseconds(549'000'000);  // 10 clock ticks
constexpr auto bell = std::chrono::nanoseconds(247'000'000);

TEST_F(AlsaFileSink, AlertToneAndTwoBellsSoundForTheirFrequenciesAndLengths) {
  Clock::duration elapsed{};
  const Wav wav = play({{1200, alert}, {800, bell}, {800, bell}}, &elapsed);
  ASSERT_FALSE(wav.samples.empty());
  EXPECT_EQ(wav.channels, 1u);
  EXPECT_EQ(wav.bits, 16u);
  const Analysis a = analyse(wav);
  ASSERT_EQ(a.segments.size(), 2u);
  const Segment& tone = a.segments[0];
  const Segment& bells = a.segments[1];
  EXPECT_NEAR(tone.frequency, 1200, 24);
  EXPECT_NEAR(seconds(wav, tone), 0.549, 0.05 * 0.549);
  EXPECT_NEAR(bells.frequency, 800, 16);
  // Two bells in a row are one tone of twice the length ...
  EXPECT_NEAR(seconds(wav, bells), 0.494, 0.05 * 0.494);
  // ... with no phase jump between them ...
  const double half = wav.rate / (2.0 * 800);
  for (std::size_t k = bells.first + 1; k < bells.last; ++k) {
    ASSERT_NEAR(static_cast<double>(a.crossings[k + 1] - a.crossings[k]), half, 1.0)
        << "half period at sample " << a.crossings[k];
  }
  // ... and no dip in level; only the very end of the run ramps down.
  const int level = peak(wav);
  EXPECT_GT(level, 0.1 * 32767);
  EXPECT_LT(level, 0.3 * 32767);
  const std::size_t ramp_room = wav.rate * 3 / 1000;
  for (std::size_t i = bells.begin; i + ramp_room < bells.end; ++i) {
    ASSERT_GE(std::abs(wav.samples[i]), 0.9 * level) << "at sample " << i;
  }
  // The run starts and ends softly, not with a click.
  EXPECT_LT(std::abs(wav.samples.front()), level / 2);
  EXPECT_LT(std::abs(wav.samples.back()), level / 2);
  // The null device takes samples at once; the notes still took their time.
  EXPECT_GE(elapsed, alert + 2 * bell);
}

TEST_F(AlsaFileSink, ANoteAfterIdleStartsASecondRunThatIsHeardToo) {
  auto sink = alsa_sink();
  ASSERT_NE(sink, nullptr);
  ThreadWakeup waker;
  {
    ToneQueue queue(std::move(sink), waker);
    ASSERT_TRUE(queue.try_push({600, 100ms}));
    ASSERT_TRUE(wait_for(waker, [&] { return queue.idle(); }));
    ASSERT_TRUE(queue.try_push({1500, 100ms}));
    ASSERT_TRUE(wait_for(waker, [&] { return queue.idle(); }));
  }
  const Wav wav = read_wav(wav_);
  const Analysis a = analyse(wav);
  ASSERT_EQ(a.segments.size(), 2u);
  EXPECT_NEAR(a.segments[0].frequency, 600, 12);
  EXPECT_NEAR(seconds(wav, a.segments[0]), 0.1, 0.005);
  EXPECT_NEAR(a.segments[1].frequency, 1500, 30);
  EXPECT_NEAR(seconds(wav, a.segments[1]), 0.1, 0.005);
  // The first run ramps down and the second ramps up where they meet.
  const int level = peak(wav);
  const auto quiet_near = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < wav.samples.size(); ++i) {
      if (std::abs(wav.samples[i]) < level / 4) return true;
    }
    return false;
  };
  const std::size_t meet = a.segments[1].begin, window = wav.rate * 3 / 1000;
  EXPECT_TRUE(quiet_near(meet - window, meet)) << "end of the first run";
  EXPECT_TRUE(quiet_near(meet, meet + window)) << "start of the second run";
}

// A file takes samples as fast as they come, so only the clock keeps the
// sound from running ahead of the notes' time; a long note is cut when the
// queue goes.
TEST_F(AlsaFileSink, SoundStaysCloseToTheClockAndALongNoteIsCut) {
  auto sink = alsa_sink();
  ASSERT_NE(sink, nullptr);
  ThreadWakeup waker;
  const auto start = Clock::now();
  {
    ToneQueue queue(std::move(sink), waker);
    ASSERT_TRUE(queue.try_push({800, 300ms}));
    ASSERT_TRUE(queue.try_push({1000, std::chrono::hours(1)}));
    pollfd p{waker.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the first note never finished";
    EXPECT_FALSE(queue.idle());
  }  // an uninterruptible sink would hold this for an hour
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  const Wav wav = read_wav(wav_);
  EXPECT_GE(wav.seconds(), 0.3);
  // The device buffer here is 0.1 s; a quarter second allows for it.
  EXPECT_LE(wav.seconds(), elapsed.count() + 0.25);
}

TEST_F(AlsaFileSink, NoDeviceGivesNoSinkAndNothingOnTheScreen) {
  configure("pcm.!default { type plug; slave.pcm \"no_such_device\" }\n");
  ::testing::internal::CaptureStderr();
  auto sink = alsa_sink();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sink, nullptr);
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace zeq
