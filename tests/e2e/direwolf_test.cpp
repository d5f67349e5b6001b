// End-to-end tests against a real soundcard modem, with no sound card: spot
// lines become AX.25 UI frames, gen_packets turns each into AFSK 1200 audio,
// Dire Wolf decodes the audio from its standard input and serves the frames
// on its KISS TCP port, and zeq-mon watches that port (ZEQ_COM1=kiss-tcp:).
// The screen and both logs are compared with an independent model of what a
// text TNC (HEADERLN ON) gives for the same frames; with noise mixed into the
// audio, frames are lost but every spot shown is whole.
//
// Dire Wolf listens on all addresses, so each test enters a network namespace
// of its own (as root) and brings its loopback up; the modem's port exists
// only there, with the monitor and the test. Without root, or where the
// namespace cannot be made, the tests skip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "feed_peer.h"
#include "harness.h"
#include "kiss.h"
#include "monitor_run.h"
#include "traffic_model.h"

namespace zeq::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 44100;
constexpr int kKissPort = 8001;  // Dire Wolf's default; the namespace is ours alone

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// ---------------------------------------------------------------------------
// The frames and the model of what a text TNC shows for them.

struct Frame {
  std::string header;             // "SRC>DEST,DIGI*", each repeated digipeater starred
  std::vector<std::string> info;  // the lines of the info field, each sent with a CR
};

// Cluster traffic: one or two spots a frame, some via digipeaters (repeated
// or not), commas in the notes, a beacon, bells, and a frame heard twice.
std::vector<Frame> cluster_frames() {
  const std::string a = cluster_spot("Q2AB", "14025.0", "Q9XYZ", "599 in Q1", "1200Z");
  const std::string b = cluster_spot("Q3CD-7", "7012.5", "Q8KL", "QSX up 2, pse QRX", "1201Z");
  return {
      {"Q1DXC-1>DX", {a}},
      {"Q1DXC-1>DX", {b, cluster_spot("Q4EF", "21074.0", "Q7MN/P", "FT8, -12 dB", "1202Z")}},
      {"Q1DXC-1>DX,RELAY*", {cluster_spot("Q5GH", "3525.0", "Q6OP", "cw", "1203Z")}},
      {"Q1DXC-1>DX,WIDE1-1,WIDE2-1", {cluster_spot("Q6IJ", "50313.0", "Q5QR", "", "1204Z")}},
      {"Q1DXC-1>BEACON", {"Q1DXC DX cluster, connect Q1DXC-1 for spots"}},
      {"Q1DXC-1>DX,WIDE1-1*,WIDE2-1*",
       {cluster_spot("Q7KL", "1840.0", "Q4ST", "long path", "1205Z") + "\a\a",
        cluster_spot("Q8MN", "28495.0", "Q3UV", "SSB, 5/9", "1206Z")}},
      {"Q1DXC-1>DX", {a}},
      {"Q1DXC-1>DX", {cluster_spot("Q9OP", "10106.0", "Q2WX", "RTTY", "1207Z")}},
  };
}

// The header as a TAPR TNC shows it: a star only after the last digipeater
// that has repeated the frame.
std::string shown_header(std::string header) {
  const auto last = header.rfind('*');
  if (last == std::string::npos) return header;
  std::string shown;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] != '*' || i == last) shown += header[i];
  }
  return shown;
}

// The text a TAPR TNC prints with HEADERLN ON for the frames: the header, a
// CR, then each line of the info field and its CR.
std::string text_tnc_stream(const std::vector<Frame>& frames) {
  std::string stream;
  for (const Frame& f : frames) {
    stream += shown_header(f.header) + ":\r";
    for (const std::string& line : f.info) stream += line + "\r";
  }
  return stream;
}

// The frame as gen_packets reads it: one line, no line end, CR as <0x0d>
// and other control bytes in the same form.
std::string gen_packets_text(const Frame& f) {
  std::string text = f.header + ":";
  for (const std::string& line : f.info) {
    for (const char c : line) {
      if (static_cast<unsigned char>(c) < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<0x%02x>", static_cast<unsigned char>(c));
        text += hex;
      } else {
        text += c;
      }
    }
    text += "<0x0d>";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Audio.

// The 16-bit samples of a mono PCM WAV file.
std::vector<std::int16_t> wav_samples(const std::string& wav) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    throw std::runtime_error("not a WAV file");
  }
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::string id = wav.substr(at, 4);
    std::uint32_t size = 0;
    std::memcpy(&size, wav.data() + at + 4, 4);
    at += 8;
    if (id == "data") {
      const std::size_t n = std::min<std::size_t>(size, wav.size() - at) / 2;
      std::vector<std::int16_t> samples(n);
      std::memcpy(samples.data(), wav.data() + at, n * 2);
      return samples;
    }
    at += size + (size & 1);
  }
  throw std::runtime_error("WAV file without data");
}

// The AFSK 1200 audio of one frame, made by gen_packets.
std::vector<std::int16_t> frame_audio(const TempDir& dir, const Frame& frame, int index) {
  const std::string text = dir / ("frame" + std::to_string(index) + ".txt");
  const std::string wav = dir / ("frame" + std::to_string(index) + ".wav");
  write_file(text, gen_packets_text(frame));
  Process gen({"gen_packets", "-r", std::to_string(kSampleRate), "-o", wav, text});
  while (gen.read_line(30s)) {
  }
  const std::optional<int> status = gen.wait_exit(30s);
  if (status != 0) throw std::runtime_error("gen_packets failed for " + text);
  return wav_samples(read_file(wav));
}

// White noise of standard deviation `level` (in sample units) added to the
// samples, clipped to 16 bits; the same seed gives the same noise.
void add_noise(std::vector<std::int16_t>& samples, double level, std::mt19937& random) {
  std::normal_distribution<double> noise(0.0, level);
  for (std::int16_t& s : samples) {
    const double v = std::clamp(s + noise(random), -32768.0, 32767.0);
    s = static_cast<std::int16_t>(std::lround(v));
  }
}

// The audio of the frames as raw PCM bytes: half a second of quiet before,
// between and after them; `noise(i)` the noise level of the i-th frame and the
// quiet before it (0: none).
std::string transmission(const TempDir& dir, const std::vector<Frame>& frames,
                         const std::function<double(std::size_t)>& noise = {}) {
  std::mt19937 random(12345);
  std::vector<std::int16_t> all;
  const std::vector<std::int16_t> quiet(kSampleRate / 2, 0);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::vector<std::int16_t> part = quiet;
    const std::vector<std::int16_t> audio = frame_audio(dir, frames[i], static_cast<int>(i));
    part.insert(part.end(), audio.begin(), audio.end());
    if (noise && noise(i) > 0) add_noise(part, noise(i), random);
    all.insert(all.end(), part.begin(), part.end());
  }
  all.insert(all.end(), quiet.begin(), quiet.end());
  std::string bytes(all.size() * 2, '\0');
  std::memcpy(bytes.data(), all.data(), bytes.size());
  return bytes;
}

// ---------------------------------------------------------------------------
// Dire Wolf.

// Dire Wolf decoding raw audio from its standard input, its KISS TCP port on
// kKissPort; its log (stdout and stderr) read by the test. Killed and reaped
// on destruction.
class DireWolf {
 public:
  explicit DireWolf(const TempDir& dir) {
    const std::string config = dir / "direwolf.conf";
    write_file(config,
               "ADEVICE stdin null\nARATE " + std::to_string(kSampleRate) +
                   "\nACHANNELS 1\nCHANNEL 0\nMYCALL N0CALL\nMODEM 1200\nAGWPORT 0\nKISSPORT " +
                   std::to_string(kKissPort) + "\n");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2");
    }
    const std::string cwd = dir.path();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execlp("direwolf", "direwolf", "-c", config.c_str(), "-t", "0", "-q", "d",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  DireWolf(const DireWolf&) = delete;
  DireWolf& operator=(const DireWolf&) = delete;
  ~DireWolf() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Waits until its log holds `text` the `count`-th time; false on time-out
  // or when it has ended first.
  bool wait_log(std::string_view text, std::size_t count = 1, Millis timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      std::size_t seen = 0;
      for (auto at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) {
        ++seen;
      }
      if (seen >= count) return true;
      if (eof_ || Clock::now() >= deadline) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) > 0) read_log();
    }
  }

  // Writes the audio to its standard input, reading its log meanwhile so
  // that neither side blocks the other.
  ::testing::AssertionResult feed(std::string_view audio, Millis timeout = 60s) {
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < audio.size()) {
      pollfd p[2] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}};
      if (::poll(p, 2, remaining_ms(deadline)) <= 0) {
        return ::testing::AssertionFailure() << "Dire Wolf took no audio\n" << log_;
      }
      if (p[1].revents) read_log();
      if (p[0].revents & (POLLERR | POLLHUP)) {
        return ::testing::AssertionFailure() << "Dire Wolf closed its input\n" << log_;
      }
      if (p[0].revents & POLLOUT) {
        const ssize_t n = ::write(in_, audio.data() + done, audio.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Ends its input; it exits once it has decoded the rest. Its exit status.
  std::optional<int> finish(Millis timeout = 20s) {
    ::close(in_);
    in_ = -1;
    const auto deadline = Clock::now() + timeout;
    while (!eof_ && Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) > 0) read_log();
    }
    if (!eof_) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& log() const { return log_; }

  // Stops it as an operator's restart does (SIGTERM), in the middle of its
  // stream: its input stays open. Its exit status.
  std::optional<int> stop(Millis timeout = 20s) {
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + timeout;
    while (!eof_ && Clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) > 0) read_log();
    }
    int status = 0;
    if (!eof_ || ::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  void read_log() { read_available(out_, log_, eof_); }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool eof_ = false;
  std::string log_;
};

constexpr std::string_view kListening = "Ready to accept KISS TCP client application 0";
constexpr std::string_view kAttached = "Attached to KISS TCP client application";

// A KISS client of our own on the modem's port; null when it cannot connect.
int connect_kiss_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(kKissPort);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// True when an executable `name` is in a directory of $PATH.
bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

class DireWolfChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = enter_private_network(); !reason.empty()) {
      GTEST_SKIP() << "Dire Wolf chain skipped: " << reason;
    }
    // Installed with the build's other dependencies: a missing one is a fault.
    for (const char* program : {"direwolf", "gen_packets"}) {
      ASSERT_TRUE(on_path(program)) << program << " is not installed (tools/install-deps.sh)";
    }
  }
};

// The modem alone: what its KISS port delivers, decoded by the monitor's KISS
// decoder, is the text TNC's stream byte for byte.
TEST_F(DireWolfChain, KissPortDeliversEveryFrameAsSent) {
  const std::vector<Frame> frames = cluster_frames();
  TempDir dir;
  const std::string audio = transmission(dir, frames);
  DireWolf modem(dir);
  ASSERT_TRUE(modem.wait_log(kListening)) << modem.log();
  const int fd = connect_kiss_port();
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(modem.wait_log(kAttached)) << modem.log();
  ASSERT_TRUE(modem.feed(audio));

  const std::string want = text_tnc_stream(frames);
  KissDecoder decoder;
  std::string text;
  std::string stream;
  const auto deadline = Clock::now() + 30s;
  while (text.size() < want.size() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    stream.append(buffer, static_cast<std::size_t>(n));
    decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), text);
  }
  ::close(fd);
  EXPECT_EQ(text, want) << modem.log();
  std::size_t fends = std::count(stream.begin(), stream.end(), '\xC0');
  EXPECT_EQ(fends, 2 * frames.size()) << "one KISS frame per AX.25 frame";
  EXPECT_EQ(modem.finish(), 0) << modem.log();
}

// zeq-mon on the modem's KISS port, set up as for a TAPR TNC on COM1, in a
// directory of its own.
class Station : public MonitorRun {
 public:
  explicit Station(std::vector<std::string> env = {})
      : MonitorRun(Setup()
                       .with_config(canonical_config("1", "9600", "A"))
                       .with_link("kiss-tcp:127.0.0.1:" + std::to_string(kKissPort))
                       .with_env(std::move(env))) {}

  // The setup dialog: both logs, sound off, up to the status line.
  ::testing::AssertionResult start_monitoring() {
    Answers answers;
    answers.first_question = 20s;
    return MonitorRun::start_monitoring(answers);
  }

  std::string all_log() const { return read_file(dir / "ALL.LOG"); }
  std::string spot_log() const { return read_file(dir / "DX.LOG"); }
};

TEST_F(DireWolfChain, MonitorShowsAndLogsWhatATextTncGives) {
  const std::vector<Frame> frames = cluster_frames();
  TempDir dir;
  const std::string audio = transmission(dir, frames);
  DireWolf modem(dir);
  ASSERT_TRUE(modem.wait_log(kListening)) << modem.log();
  Station station;
  ASSERT_TRUE(modem.wait_log(kAttached)) << modem.log() << station.mon->screen_text();
  ASSERT_TRUE(station.start_monitoring());
  ASSERT_TRUE(modem.feed(audio));

  // The model: the text TNC's stream through the serial item rules.
  const std::vector<std::string> items = serial_items(text_tnc_stream(frames));
  const std::vector<std::string> spots = spot_lines(items);
  ASSERT_EQ(spots.size(), 9u);
  const std::string want_all = as_log(items);
  const std::string want_spots = as_log(spots);
  EXPECT_TRUE(wait_file(
      station.dir / "ALL.LOG", [&](const std::string& s) { return s == want_all; }, 30s))
      << station.all_log() << modem.log();
  EXPECT_TRUE(wait_file(station.dir / "DX.LOG", [&](const std::string& s) {
    return s == want_spots;
  })) << station.spot_log();
  const std::vector<std::string> rows = screen_rows(spots);
  EXPECT_TRUE(station.mon->wait_for([&](const Terminal& t) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (t.row(static_cast<int>(r) + 1) != rows[r]) return false;
    }
    return true;
  })) << station.mon->screen_text();
  EXPECT_EQ(rtrim(station.mon->row(25)),
            "ALL to ALL.LOG  DX to DX.LOG  ZEQ-MON v0.20; F10 to exit.");

  station.mon->press("F10");
  EXPECT_EQ(station.mon->wait_exit(5s), 0) << station.mon->screen_text();
  EXPECT_EQ(station.all_log(), want_all);
  EXPECT_EQ(station.spot_log(), want_spots);
  EXPECT_EQ(modem.finish(), 0) << modem.log();
}

// Frames of one or two distinct spots each, some via a digipeater, and a
// last frame that ends the traffic.
std::vector<Frame> noisy_frames(int count) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Frame f{i % 3 == 1 ? "Q1DXC-1>DX,RELAY*" : "Q1DXC-1>DX",
            {cluster_spot("Q2A" + n, std::to_string(14000 + i) + ".0", "Q9X" + n,
                          "QSX up " + n + ", pse QRX",
                          "12" + std::string(i < 10 ? "0" : "") + n + "Z")}};
    if (i % 2 == 0) {
      f.info.push_back(
          cluster_spot("Q3B" + n, std::to_string(7000 + i) + ".5", "Q8Y" + n, "cw", "1300Z"));
    }
    frames.push_back(f);
  }
  frames.push_back({"Q1DXC-1>BEACON", {"end of the test traffic"}});
  return frames;
}

// The frames of `sent` that `log` holds, in order: each one's items whole,
// nothing else in between. Empty with `ok` false when the log holds anything
// else: a part of a frame, a changed byte, a frame not sent.
std::vector<Frame> frames_in_log(const std::vector<Frame>& sent, std::string_view log, bool& ok) {
  std::vector<Frame> found;
  std::size_t at = 0;
  for (const Frame& f : sent) {
    const std::string part = as_log(serial_items(text_tnc_stream({f})));
    if (log.substr(at, part.size()) == part) {
      found.push_back(f);
      at += part.size();
    }
  }
  ok = at == log.size();
  return found;
}

TEST_F(DireWolfChain, NoiseLosesWholeFramesAndShowsOnlyWholeSpots) {
  const std::vector<Frame> frames = noisy_frames(16);
  TempDir dir;
  // The first frames clean, then noise rising to far above the signal (whose
  // peaks are about 16000); the last frame, which ends the traffic, clean.
  const auto noise = [&](std::size_t i) {
    return i + 1 == frames.size() || i < 2 ? 0.0 : 1500.0 * static_cast<double>(i - 1);
  };
  const std::string audio = transmission(dir, frames, noise);
  DireWolf modem(dir);
  ASSERT_TRUE(modem.wait_log(kListening)) << modem.log();
  Station station;
  ASSERT_TRUE(modem.wait_log(kAttached)) << modem.log() << station.mon->screen_text();
  ASSERT_TRUE(station.start_monitoring());
  ASSERT_TRUE(modem.feed(audio));
  const std::string end = as_log(serial_items(text_tnc_stream({frames.back()})));
  ASSERT_TRUE(wait_file(
      station.dir / "ALL.LOG", [&](const std::string& s) { return s.ends_with(end); }, 60s))
      << station.all_log() << modem.log();

  bool only_whole_frames = false;
  const std::vector<Frame> heard = frames_in_log(frames, station.all_log(), only_whole_frames);
  EXPECT_TRUE(only_whole_frames) << station.all_log();
  const std::vector<std::string> all_spots = spot_lines(serial_items(text_tnc_stream(frames)));
  const std::vector<std::string> spots = spot_lines(serial_items(text_tnc_stream(heard)));
  std::cout << "Dire Wolf with noise: " << frames.size() << " frames (" << all_spots.size()
            << " spots) sent, " << heard.size() << " frames (" << spots.size() << " spots) shown\n";
  EXPECT_GE(heard.size(), 3u) << "the clean frames were lost";
  EXPECT_LT(heard.size(), frames.size()) << "the noise lost no frame";
  EXPECT_TRUE(wait_file(station.dir / "DX.LOG", [&](const std::string& s) {
    return s == as_log(spots);
  })) << station.spot_log();
  // Every spot shown is one sent, whole.
  const std::set<std::string> sent(all_spots.begin(), all_spots.end());
  for (const std::string& line : spots) EXPECT_TRUE(sent.count(line)) << line;
  std::vector<std::string> rows = screen_rows(spots);
  if (rows.size() > 24) rows.erase(rows.begin(), rows.end() - 24);
  EXPECT_TRUE(station.mon->wait_for([&](const Terminal& t) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (t.row(static_cast<int>(r) + 1) != rows[r]) return false;
    }
    return true;
  })) << station.mon->screen_text();

  station.mon->press("F10");
  EXPECT_EQ(station.mon->wait_exit(5s), 0) << station.mon->screen_text();
  EXPECT_EQ(modem.finish(), 0) << modem.log();
}

// ---------------------------------------------------------------------------
// Dire Wolf restarted under a running monitor.

constexpr int kFeedPort = 7300;  // the namespace is ours alone

// What the feed sends for the frames: each shown spot's whole line, with the
// repeat of the spot before left out (none of these frames holds a comma or
// a control byte, so an item is its whole line).
std::string feed_lines(const std::vector<Frame>& frames) {
  std::string out;
  std::string last;
  for (const std::string& item : serial_items(text_tnc_stream(frames))) {
    if (!item.starts_with("DX de") || item == last) continue;
    last = item;
    out += item + "\r\n";
  }
  return out;
}

TEST_F(DireWolfChain, RestartedModemIsWaitedForAndNothingEitherSideIsLost) {
  const std::vector<Frame> before = {
      {"Q1DXC-1>DX", {cluster_spot("Q2AB", "14025.0", "Q9XYZ", "599 in Q1", "1200Z")}},
      {"Q1DXC-1>DX,RELAY*", {cluster_spot("Q3CD-7", "7012.5", "Q8KL", "QSX up 2", "1201Z")}},
      {"Q1DXC-1>BEACON", {"Q1DXC DX cluster, connect Q1DXC-1 for spots"}},
      {"Q1DXC-1>DX",
       {cluster_spot("Q4EF", "21074.0", "Q7MN/P", "FT8 -12 dB", "1202Z"),
        cluster_spot("Q5GH", "3525.0", "Q6OP", "cw", "1203Z")}},
  };
  // The cluster sends its last spot again after the restart: the repeat
  // memory, kept across the loss, leaves it out.
  const std::vector<Frame> after = {
      {"Q1DXC-1>DX", {cluster_spot("Q5GH", "3525.0", "Q6OP", "cw", "1203Z")}},
      {"Q1DXC-1>DX,WIDE1-1", {cluster_spot("Q6IJ", "50313.0", "Q5QR", "", "1204Z")}},
      {"Q1DXC-1>DX", {cluster_spot("Q7KL", "1840.0", "Q4ST", "long path", "1205Z")}},
  };
  std::vector<Frame> both = before;
  both.insert(both.end(), after.begin(), after.end());
  TempDir dir;
  const std::string audio_before = transmission(dir, before);
  const std::string audio_after = transmission(dir, after);

  auto modem = std::make_unique<DireWolf>(dir);
  ASSERT_TRUE(modem->wait_log(kListening)) << modem->log();
  Station station({"ZEQ_FEED=127.0.0.1:" + std::to_string(kFeedPort)});
  Client feed(kFeedPort, Client::keep_trying);
  ASSERT_TRUE(feed.login("N0FEED"));
  ASSERT_TRUE(modem->wait_log(kAttached)) << modem->log() << station.mon->screen_text();
  ASSERT_TRUE(station.start_monitoring());
  ASSERT_TRUE(modem->feed(audio_before));
  const std::string want_before = as_log(serial_items(text_tnc_stream(before)));
  ASSERT_TRUE(wait_file(
      station.dir / "ALL.LOG", [&](const std::string& s) { return s == want_before; }, 30s))
      << station.all_log() << modem->log();
  ASSERT_TRUE(feed.read_until([&](const std::string&) {
    return feed.spots() == feed_lines(before);
  })) << feed.spots();

  // The restart: stopped with its input still open, as if in mid-stream.
  EXPECT_TRUE(modem->stop().has_value()) << modem->log();
  modem.reset();
  ASSERT_TRUE(station.mon->shows("TNC link lost; waiting for it to return"))
      << station.mon->screen_text();
  const auto lost = Clock::now();
  // Waiting: tries 1, 3 and 7 s after the loss, each a connect that is refused.
  station.mon->wait_for([](const Terminal&) { return false; }, 300ms);
  const Switches switches_start = context_switches(station.mon->pid());
  const auto window_start = Clock::now();
  station.mon->wait_for([](const Terminal&) { return false; },
                        7500ms - std::chrono::duration_cast<Millis>(Clock::now() - lost));
  const double window_s = std::chrono::duration<double>(Clock::now() - window_start).count();
  const Switches switches_end = context_switches(station.mon->pid());
  const long wakeups = switches_end.voluntary - switches_start.voluntary;
  const long preempted = switches_end.preempted - switches_start.preempted;

  modem = std::make_unique<DireWolf>(dir);
  ASSERT_TRUE(modem->wait_log(kListening)) << modem->log();
  const auto listening = Clock::now();
  // The next try comes 15 s after the loss.
  ASSERT_TRUE(modem->wait_log(kAttached, 1, 30s)) << modem->log() << station.mon->screen_text();
  const auto attached = Clock::now();
  ASSERT_TRUE(modem->feed(audio_after));
  const std::vector<std::string> spots = spot_lines(serial_items(text_tnc_stream(both)));
  const std::size_t shown_before = spot_lines(serial_items(text_tnc_stream(before))).size();
  ASSERT_LT(shown_before, spots.size());
  ASSERT_TRUE(station.mon->wait_for(
      [&](const Terminal& t) { return t.locate(spots[shown_before].substr(0, 40)).has_value(); },
      30s))
      << station.mon->screen_text();
  const auto first_shown = Clock::now();

  const std::string want_all = as_log(serial_items(text_tnc_stream(both)));
  const std::string want_spots = as_log(spots);
  EXPECT_TRUE(wait_file(
      station.dir / "ALL.LOG", [&](const std::string& s) { return s == want_all; }, 30s))
      << station.all_log() << modem->log();
  EXPECT_TRUE(wait_file(station.dir / "DX.LOG", [&](const std::string& s) {
    return s == want_spots;
  })) << station.spot_log();
  std::vector<std::string> lines(spots.begin(), spots.begin() + static_cast<long>(shown_before));
  lines.emplace_back("TNC link lost; waiting for it to return");
  lines.emplace_back("TNC is on COM1:9600,n,8,1");
  lines.insert(lines.end(), spots.begin() + static_cast<long>(shown_before), spots.end());
  const std::vector<std::string> rows = screen_rows(lines);
  EXPECT_TRUE(station.mon->wait_for([&](const Terminal& t) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (t.row(static_cast<int>(r) + 1) != rows[r]) return false;
    }
    return true;
  })) << station.mon->screen_text();
  // The feed client, connected throughout, got the spots of both sides.
  EXPECT_TRUE(feed.read_until([&](const std::string&) { return feed.spots() == feed_lines(both); }))
      << feed.spots();

  const std::string spot_log = station.spot_log();
  bool whole = false;
  const std::size_t frames_logged = frames_in_log(both, station.all_log(), whole).size();
  EXPECT_TRUE(whole);
  std::cout << "Dire Wolf restart: " << before.size() << " frames before, " << after.size()
            << " after; " << frames_logged << " frames in the all-data log; " << spots.size()
            << " spots shown, " << std::count(spot_log.begin(), spot_log.end(), '\n')
            << " logged; Dire Wolf listening again to the first spot shown: "
            << std::chrono::duration_cast<Millis>(first_shown - listening).count()
            << " ms (to the monitor's reconnect "
            << std::chrono::duration_cast<Millis>(attached - listening).count()
            << " ms, then the 4 s TAPR waits and the first frame's audio); " << wakeups
            << " wake-ups and " << preempted << " preemptions in " << window_s
            << " s while waiting (" << static_cast<double>(wakeups) / window_s
            << " wake-ups per second, 3 tries)\n";

  // Each try (a connect that is refused) is one wake-up.
  EXPECT_LE(wakeups, 3 + 1) << "woke more often than once per try";

  station.mon->press("F10");
  EXPECT_EQ(station.mon->wait_exit(5s), 0) << station.mon->screen_text();
  EXPECT_EQ(modem->finish(), 0) << modem->log();
}

}  // namespace
}  // namespace zeq::e2e
