// tnc-sim: a simulated packet TNC on a pseudo-terminal or a loopback TCP
// port. As a text TNC it answers the initialisation commands of a
// TAPR-command or a WA8DED TNC, then replays a traffic file as monitored
// packets; as a KISS TNC it sends the same traffic as KISS data frames and
// answers nothing. Either way it is paced like a serial line, so that the
// monitor, its end-to-end tests and the demo have a TNC to talk to. Its KISS
// encoder is its own, apart from the monitor's decoder, so that the two can
// check each other.
//
// Usage: tnc-sim [options]; the first line on stdout is the slave path, or
// with --tcp the listening address as 127.0.0.1:PORT.
// Exit status: 0 after SIGTERM/SIGINT/SIGHUP, a hang-up or the TCP client
// leaving, 1 on a run-time failure, 2 on a bad command line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class TncType { kTapr, kDed };
enum class After { kSilent, kLoop, kHangup };

struct Options {
  TncType type = TncType::kTapr;
  std::string traffic_path;
  std::string raw_path;
  std::string header = "N0CALL>CQ:";
  std::string eol = "\r\n";
  std::string record_path;
  std::string link_path;
  double cps = 960.0;    // bytes per second; 0 sends as fast as the pty takes them
  double lps = 0.0;      // packets per second; 0 leaves only the byte pacing
  double batch = 0.005;  // seconds of paced bytes sent in one write at most
  After after = After::kSilent;
  long repeat = 1;
  bool monitor_at_start = false;
  bool hold = false;
  bool kiss = false;
  bool eol_given = false;
  long tcp_port = -1;  // -1: serve a pty
};

// A bad command line: reported with the usage text, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure while running (a file, the pty): exit status 1.
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_errno(const std::string& what) {
  throw RunError(what + ": " + std::strerror(errno));
}

constexpr const char* kUsage =
    "usage: tnc-sim [options]\n"
    "  --type tapr|ded        command set of the TNC (default tapr)\n"
    "  --kiss                 a KISS TNC: each traffic line is one AX.25 UI frame (PID F0)\n"
    "                         whose info field is the text and the line end; a CR inside\n"
    "                         a traffic line starts another line of the info field; a\n"
    "                         digipeater written DIGI* has been repeated. Commands are not\n"
    "                         answered, every byte received is recorded; --raw sends a\n"
    "                         ready-made KISS stream. On a pty the traffic starts when the\n"
    "                         line is opened and its input flushed (as zeq-mon does)\n"
    "  --tcp PORT             listen on 127.0.0.1:PORT (0 picks a free port) instead of a\n"
    "                         pty; the first line on stdout is then 127.0.0.1:PORT. One\n"
    "                         client is served; tnc-sim ends when it leaves\n"
    "  --traffic FILE         monitored packets, one a line: \"FROM>TO[,DIGI...]: text\"\n"
    "  --raw FILE             send FILE byte for byte instead, nothing added\n"
    "  --header H             header of traffic lines without one (default N0CALL>CQ:)\n"
    "  --eol cr|crlf          line end sent (default crlf; cr with --kiss)\n"
    "  --baud N               pace at N/10 bytes per second (default 9600)\n"
    "  --cps N                pace at N bytes per second\n"
    "  --lps X                at most X packets per second (traffic files)\n"
    "  --fast                 no pacing\n"
    "  --batch MS             paced bytes go out every MS milliseconds (default 5)\n"
    "  --repeat N             send the traffic N times (default 1)\n"
    "  --after silent|loop|hangup  what to do once the traffic is sent (default silent)\n"
    "  --monitor-at-start     monitor from the start, without MON ON / MIU (with --kiss,\n"
    "                         without waiting for the pty to be opened)\n"
    "  --hold                 send no traffic until SIGUSR1 comes (answers to commands\n"
    "                         still go out), so a test can start it at a moment of its own\n"
    "  --record FILE          append each received byte to FILE as \"MS HEX\"\n"
    "  --link PATH            make PATH a symlink to the slave while running\n";

double parse_positive(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value > 0) || !std::isfinite(value)) {
    throw UsageError(std::string(option) + " needs a positive number, not \"" + text + "\"");
  }
  return value;
}

Options parse_options(int argc, char** argv) {
  enum {
    kType = 1000,
    kTraffic,
    kRaw,
    kHeader,
    kEol,
    kBaud,
    kCps,
    kLps,
    kFast,
    kBatch,
    kRepeat,
    kAfter,
    kMonitorAtStart,
    kHold,
    kRecord,
    kLink,
    kKiss,
    kTcp,
    kHelp
  };
  static const option kLong[] = {{"type", required_argument, nullptr, kType},
                                 {"kiss", no_argument, nullptr, kKiss},
                                 {"tcp", required_argument, nullptr, kTcp},
                                 {"traffic", required_argument, nullptr, kTraffic},
                                 {"raw", required_argument, nullptr, kRaw},
                                 {"header", required_argument, nullptr, kHeader},
                                 {"eol", required_argument, nullptr, kEol},
                                 {"baud", required_argument, nullptr, kBaud},
                                 {"cps", required_argument, nullptr, kCps},
                                 {"lps", required_argument, nullptr, kLps},
                                 {"fast", no_argument, nullptr, kFast},
                                 {"batch", required_argument, nullptr, kBatch},
                                 {"repeat", required_argument, nullptr, kRepeat},
                                 {"after", required_argument, nullptr, kAfter},
                                 {"monitor-at-start", no_argument, nullptr, kMonitorAtStart},
                                 {"hold", no_argument, nullptr, kHold},
                                 {"record", required_argument, nullptr, kRecord},
                                 {"link", required_argument, nullptr, kLink},
                                 {"help", no_argument, nullptr, kHelp},
                                 {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "", kLong, nullptr);
    if (c == -1) break;
    const std::string arg = optarg != nullptr ? optarg : "";
    switch (c) {
      case kType:
        if (arg == "tapr") {
          options.type = TncType::kTapr;
        } else if (arg == "ded") {
          options.type = TncType::kDed;
        } else {
          throw UsageError("--type is tapr or ded, not \"" + arg + "\"");
        }
        break;
      case kTraffic:
        options.traffic_path = arg;
        break;
      case kRaw:
        options.raw_path = arg;
        break;
      case kHeader:
        if (arg.empty()) throw UsageError("--header must not be empty");
        options.header = arg;
        break;
      case kEol:
        if (arg == "cr") {
          options.eol = "\r";
        } else if (arg == "crlf") {
          options.eol = "\r\n";
        } else {
          throw UsageError("--eol is cr or crlf, not \"" + arg + "\"");
        }
        options.eol_given = true;
        break;
      case kBaud:
        options.cps = parse_positive("--baud", optarg) / 10.0;
        break;
      case kCps:
        options.cps = parse_positive("--cps", optarg);
        break;
      case kLps:
        options.lps = parse_positive("--lps", optarg);
        break;
      case kFast:
        options.cps = 0;
        break;
      case kBatch:
        options.batch = parse_positive("--batch", optarg) / 1000.0;
        break;
      case kRepeat: {
        const double n = parse_positive("--repeat", optarg);
        if (n != std::floor(n) || n > 1e9) throw UsageError("--repeat needs a whole number");
        options.repeat = static_cast<long>(n);
        break;
      }
      case kAfter:
        if (arg == "silent") {
          options.after = After::kSilent;
        } else if (arg == "loop") {
          options.after = After::kLoop;
        } else if (arg == "hangup") {
          options.after = After::kHangup;
        } else {
          throw UsageError("--after is silent, loop or hangup, not \"" + arg + "\"");
        }
        break;
      case kMonitorAtStart:
        options.monitor_at_start = true;
        break;
      case kHold:
        options.hold = true;
        break;
      case kRecord:
        options.record_path = arg;
        break;
      case kLink:
        if (arg.empty()) throw UsageError("--link needs a path");
        options.link_path = arg;
        break;
      case kKiss:
        options.kiss = true;
        break;
      case kTcp: {
        char* end = nullptr;
        errno = 0;
        const long port = std::strtol(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || port < 0 || port > 65535) {
          throw UsageError("--tcp needs a port from 0 to 65535, not \"" + arg + "\"");
        }
        options.tcp_port = port;
        break;
      }
      case kHelp:
        std::fputs(kUsage, stdout);
        std::exit(0);
      default:
        throw UsageError(std::string("unknown or incomplete option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) throw UsageError(std::string("unexpected argument ") + argv[optind]);
  if (!options.traffic_path.empty() && !options.raw_path.empty()) {
    throw UsageError("--traffic and --raw exclude each other");
  }
  if (options.kiss && options.type == TncType::kDed) {
    throw UsageError("--kiss and --type ded exclude each other");
  }
  if (options.tcp_port >= 0 && !options.link_path.empty()) {
    throw UsageError("--tcp and --link exclude each other");
  }
  // A cluster ends each line it sends with a CR; so does the info field of its frames.
  if (options.kiss && !options.eol_given) options.eol = "\r";
  return options;
}

std::string read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("cannot open " + path);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail_errno("cannot read " + path);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// One monitored packet: the addresses of its header and its text.
struct Packet {
  std::string header;  // as a TAPR TNC shows it: "FROM>TO:"
  std::string from;    // for the WA8DED layout and the KISS frame
  std::string to;
  std::vector<std::string> digis;  // for the KISS frame: "CALL-N", with a '*' when repeated
  std::string text;
};

struct Addresses {
  std::string from;
  std::string to;
  std::vector<std::string> digis;
};

bool is_call_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == '*';
}

bool is_call(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_call_char);
}

// Splits "FROM>TO[,DIGI...]" into its calls. A text TNC shows FROM and TO
// only, as with MRPT OFF; the KISS frame carries the digipeaters too.
std::optional<Addresses> parse_addresses(std::string_view s) {
  const auto gt = s.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  const std::string_view from = s.substr(0, gt);
  std::string_view path = s.substr(gt + 1);
  if (!is_call(from)) return std::nullopt;
  Addresses addresses{std::string(from), {}, {}};
  bool first = true;
  while (true) {
    const auto comma = path.find(',');
    const std::string_view part = path.substr(0, comma);
    if (!is_call(part)) return std::nullopt;
    if (first) {
      addresses.to = part;
    } else {
      addresses.digis.emplace_back(part);
    }
    first = false;
    if (comma == std::string_view::npos) break;
    path = path.substr(comma + 1);
  }
  return addresses;
}

// One traffic line as a packet. "FROM>TO[,DIGI...]: text" (or a bare
// "FROM>TO:") carries its own header; anything else gets the default one.
Packet parse_traffic_line(std::string_view line, const Packet& default_header) {
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && (colon + 1 == line.size() || line[colon + 1] == ' ')) {
    if (auto addresses = parse_addresses(line.substr(0, colon))) {
      const std::string_view text = colon + 1 == line.size() ? "" : line.substr(colon + 2);
      return Packet{addresses->from + ">" + addresses->to + ":", addresses->from, addresses->to,
                    addresses->digis, std::string(text)};
    }
  }
  Packet packet = default_header;
  packet.text = std::string(line);
  return packet;
}

std::vector<Packet> parse_traffic(const std::string& data, const Packet& default_header) {
  std::vector<Packet> packets;
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    packets.push_back(parse_traffic_line(line, default_header));
    start = end + 1;
  }
  return packets;
}

// The default header: shown verbatim by a TAPR TNC; its addresses, when it
// has the FROM>TO: form, for the WA8DED layout (else the whole of it is the
// sender, sent to CQ).
Packet default_header_of(const std::string& header) {
  std::string_view h = header;
  if (!h.empty() && h.back() == ':') h.remove_suffix(1);
  if (auto addresses = parse_addresses(h)) {
    return Packet{header, addresses->from, addresses->to, addresses->digis, ""};
  }
  return Packet{header, std::string(h), "CQ", {}, ""};
}

// --- KISS --------------------------------------------------------------

constexpr char kFend = '\xC0';
constexpr char kFesc = '\xDB';
constexpr char kTfend = '\xDC';
constexpr char kTfesc = '\xDD';

// One address of an AX.25 address field: the call's characters (at most six,
// padded with blanks) shifted left by one, then the SSID byte with its two
// reserved bits set, `flag` as bit 7 (the command bit of the destination,
// the has-been-repeated bit of a digipeater) and `last` as the extension bit.
std::string ax25_address(std::string_view call, bool flag, bool last) {
  std::string_view name = call;
  int ssid = 0;
  const auto dash = call.find('-');
  bool ok = true;
  if (dash != std::string_view::npos) {
    name = call.substr(0, dash);
    const std::string_view digits = call.substr(dash + 1);
    ok = !digits.empty() && digits.size() <= 2 &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (ok) ssid = std::stoi(std::string(digits));
  }
  ok = ok && !name.empty() && name.size() <= 6 && ssid <= 15 &&
       std::all_of(name.begin(), name.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '/'; });
  if (!ok) throw RunError("\"" + std::string(call) + "\" does not fit an AX.25 address");
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = i < name.size() ? name[i] : ' ';
    out += static_cast<char>(static_cast<unsigned char>(c) << 1);
  }
  out += static_cast<char>(0x60 | (ssid << 1) | (flag ? 0x80 : 0) | (last ? 0x01 : 0));
  return out;
}

// The packet as one KISS data frame for TNC port 0: an AX.25 UI command
// frame with PID F0 whose info field is the text and `eol`, FEND and FESC
// escaped, between two FENDs. Throws RunError for a call AX.25 cannot carry.
std::string kiss_frame(const Packet& packet, const std::string& eol) {
  if (packet.digis.size() > 8) {
    throw RunError("more than 8 digipeaters after " + packet.from + ">" + packet.to);
  }
  std::string frame = ax25_address(packet.to, true, false);
  frame += ax25_address(packet.from, false, packet.digis.empty());
  for (std::size_t i = 0; i < packet.digis.size(); ++i) {
    std::string_view digi = packet.digis[i];
    const bool repeated = digi.ends_with('*');
    if (repeated) digi.remove_suffix(1);
    frame += ax25_address(digi, repeated, i + 1 == packet.digis.size());
  }
  frame += "\x03\xF0";
  frame += packet.text;
  frame += eol;
  std::string out{kFend, '\0'};
  for (const char c : frame) {
    if (c == kFend) {
      out += kFesc;
      out += kTfend;
    } else if (c == kFesc) {
      out += kFesc;
      out += kTfesc;
    } else {
      out += c;
    }
  }
  out += kFend;
  return out;
}

double monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_released = 0;  // SIGUSR1 has come: a held traffic may start

void on_stop_signal(int sig) {
  g_stop_signal = sig;
}

void on_release_signal(int) {
  g_released = 1;
}

// Removes the --link symlink when the simulator ends, whichever way.
class LinkGuard {
 public:
  LinkGuard() = default;
  LinkGuard(const LinkGuard&) = delete;
  LinkGuard& operator=(const LinkGuard&) = delete;
  ~LinkGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Points `path` at `target`, replacing an existing symlink (never another file).
  void make(const std::string& path, const std::string& target) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) throw RunError(path + " exists and is not a symlink");
      if (::unlink(path.c_str()) != 0) fail_errno("cannot remove old link " + path);
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) fail_errno("cannot make link " + path);
    path_ = path;
  }

 private:
  std::string path_;
};

class Simulator {
 public:
  explicit Simulator(Options options) : options_(std::move(options)) {
    start_ = monotonic_seconds();
    const Packet default_header = default_header_of(options_.header);
    if (!options_.traffic_path.empty()) {
      packets_ = parse_traffic(read_whole_file(options_.traffic_path), default_header);
      if (options_.kiss) {
        for (const Packet& packet : packets_) frames_.push_back(kiss_frame(packet, options_.eol));
      }
    }
    if (!options_.raw_path.empty()) {
      raw_ = read_whole_file(options_.raw_path);
      raw_mode_ = true;
    }
    if (!options_.record_path.empty()) {
      record_fd_ =
          ::open(options_.record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (record_fd_ < 0) fail_errno("cannot open " + options_.record_path);
    }
    // A KISS TNC passes on whatever it hears from the start: on TCP from the
    // client's connection, on a pty from the monitor's opening of the line
    // (see open_pty), so that no frame is lost to the flush of that opening.
    monitoring_ = options_.monitor_at_start || (options_.kiss && options_.tcp_port >= 0);
  }

  ~Simulator() {
    close_line();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (record_fd_ >= 0) ::close(record_fd_);
  }

  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Makes the pty, sets its slave raw and keeps a slave fd so the master
  // never sees a hang-up before the monitor opens the device.
  std::string open_pty() {
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0) fail_errno("posix_openpt");
    if (::grantpt(master_fd_) != 0) fail_errno("grantpt");
    if (::unlockpt(master_fd_) != 0) fail_errno("unlockpt");
    const char* name = ::ptsname(master_fd_);
    if (name == nullptr) fail_errno("ptsname");
    std::string slave_path = name;
    slave_fd_ = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) fail_errno("cannot open " + slave_path);
    termios tio{};
    if (::tcgetattr(slave_fd_, &tio) != 0) fail_errno("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave_fd_, TCSANOW, &tio) != 0) fail_errno("tcsetattr");
    const int flags = ::fcntl(master_fd_, F_GETFL);
    if (flags < 0 || ::fcntl(master_fd_, F_SETFL, flags | O_NONBLOCK) != 0) fail_errno("fcntl");
    line_fd_ = master_fd_;
    if (options_.kiss && !monitoring_) {
      // Packet mode tells the master when the slave flushes its input, as
      // the monitor does when it opens the line: the traffic starts then.
      int on = 1;
      if (::ioctl(master_fd_, TIOCPKT, &on) != 0) fail_errno("TIOCPKT");
      packet_mode_ = true;
    }
    return slave_path;
  }

  // Listens on 127.0.0.1 only (port 0: one the kernel picks) for the one
  // client to serve; returns "127.0.0.1:PORT".
  std::string open_tcp(long port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail_errno("socket");
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      fail_errno("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    if (::listen(listen_fd_, 1) != 0) fail_errno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      fail_errno("getsockname");
    }
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

  // Serves the pty until a stop signal (returns 0) or the hang-up after the
  // traffic (returns 0 with the pty closed). Run-time failures throw RunError.
  int run(const sigset_t& wait_mask) {
    for (;;) {
      if (g_stop_signal != 0) return 0;
      if (listen_fd_ >= 0) {
        if (!accept_client(wait_mask)) continue;
      }
      if (line_fd_ < 0) return 0;  // the TCP client has left, or the line was hung up
      double now = monotonic_seconds();
      if (closing_since_ >= 0) {
        if (!linger(now, wait_mask)) return 0;
        continue;
      }
      generate_traffic(now);

      double timeout = -1;  // seconds; negative waits without limit
      bool want_write = false;
      if (pending_offset_ < pending_.size()) {
        // Bytes that come due within a few milliseconds go out together, so a
        // fast line costs a wake-up per batch rather than per byte.
        const double due =
            options_.cps > 0 ? wire_free_ + std::max(1.0 / options_.cps, options_.batch) : now;
        if (now >= due) {
          want_write = true;
        } else {
          timeout = due - now;
        }
      } else if (traffic_waiting_for_lps_) {
        timeout = std::max(0.0, next_packet_time_ - now);
      } else if (finished_ && options_.after == After::kHangup) {
        if (ready_to_hang_up(now)) {
          if (master_fd_ >= 0) {
            close_line();
            return 0;
          }
          // Our half of the connection ends here; the client's bytes are
          // still read, so that closing does not reset what it has not read.
          ::shutdown(line_fd_, SHUT_WR);
          closing_since_ = now;
          continue;
        }
        timeout = 0.02;
      }
      if (master_quiet_until_ > now) {
        timeout =
            timeout < 0 ? master_quiet_until_ - now : std::min(timeout, master_quiet_until_ - now);
      }

      pollfd fds[1] = {{line_fd_, 0, 0}};
      if (master_quiet_until_ <= now) fds[0].events = POLLIN;
      if (want_write) fds[0].events |= POLLOUT;
      timespec ts{};
      timespec* tsp = nullptr;
      if (timeout >= 0) {
        ts.tv_sec = static_cast<time_t>(timeout);
        ts.tv_nsec = static_cast<long>((timeout - static_cast<double>(ts.tv_sec)) * 1e9);
        tsp = &ts;
      }
      const int ready = ::ppoll(fds, 1, tsp, &wait_mask);
      if (ready < 0) {
        if (errno == EINTR) continue;
        fail_errno("ppoll");
      }
      if (ready == 0) continue;
      now = monotonic_seconds();
      if (fds[0].revents & POLLIN) {
        receive(now);
      } else if (master_fd_ < 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
        close_line();  // the TCP client has gone
        continue;
      } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        // Nobody holds the slave (cannot happen while our own fd is open):
        // look again later rather than spin on the hang-up.
        master_quiet_until_ = now + 0.1;
      }
      if (line_fd_ >= 0 && (fds[0].revents & POLLOUT) && want_write) transmit(now);
    }
  }

 private:
  void close_line() {
    if (line_fd_ >= 0 && line_fd_ != master_fd_) ::close(line_fd_);
    if (master_fd_ >= 0) ::close(master_fd_);
    if (slave_fd_ >= 0) ::close(slave_fd_);
    line_fd_ = master_fd_ = slave_fd_ = -1;
  }

  // Waits for the TCP client; true once it is connected. The listening
  // socket is closed then: later clients are refused.
  bool accept_client(const sigset_t& wait_mask) {
    pollfd p{listen_fd_, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, nullptr, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) return false;
      fail_errno("ppoll");
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return false;
      fail_errno("accept");
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::close(listen_fd_);
    listen_fd_ = -1;
    line_fd_ = fd;
    return true;
  }

  // After the hang-up of a TCP line: reads (and records) until the client
  // closes too, 5 s at most; false once the connection is closed.
  bool linger(double now, const sigset_t& wait_mask) {
    const double left = closing_since_ + 5.0 - now;
    if (left <= 0) {
      close_line();
      return false;
    }
    pollfd p{line_fd_, POLLIN, 0};
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left);
    ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
    const int ready = ::ppoll(&p, 1, &ts, &wait_mask);
    if (ready < 0 && errno != EINTR) fail_errno("ppoll");
    if (ready > 0) receive(monotonic_seconds());
    return line_fd_ >= 0;
  }

  // Bytes go out in order; a byte reaches the monitor one character time
  // after the line is free, as on a real serial line.
  void enqueue(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pending_offset_ >= pending_.size()) {
      pending_.clear();
      pending_offset_ = 0;
      wire_free_ = std::max(wire_free_, monotonic_seconds());
    }
    pending_.append(bytes);
    at_line_start_ = bytes.back() == '\n' || (options_.eol == "\r" && bytes.back() == '\r');
  }

  void enqueue_line_start() {
    if (!at_line_start_) enqueue(options_.eol);
  }

  void transmit(double now) {
    std::size_t n = pending_.size() - pending_offset_;
    if (options_.cps > 0) {
      const double allowed = std::floor((now - wire_free_) * options_.cps);
      n = std::min(n, static_cast<std::size_t>(std::max(1.0, allowed)));
    }
    n = std::min<std::size_t>(n, 65536);
    // SIGPIPE is ignored: a TCP client that has gone gives EPIPE here.
    const ssize_t written = ::write(line_fd_, pending_.data() + pending_offset_, n);
    if (written < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      if (master_fd_ < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        close_line();  // the TCP client has gone
        return;
      }
      if (errno == EIO) {
        master_quiet_until_ = now + 0.1;
        return;
      }
      fail_errno(master_fd_ >= 0 ? "write to pty" : "write to the TCP client");
    }
    pending_offset_ += static_cast<std::size_t>(written);
    if (options_.cps > 0) wire_free_ += static_cast<double>(written) / options_.cps;
    if (pending_offset_ >= pending_.size()) last_write_time_ = now;
  }

  void receive(double now) {
    char buffer[4096];
    const ssize_t n = ::read(line_fd_, buffer, sizeof buffer);
    if (master_fd_ < 0 && (n == 0 || (n < 0 && errno == ECONNRESET))) {
      close_line();  // the TCP client has gone
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      if (errno == EIO) {
        master_quiet_until_ = now + 0.1;
        return;
      }
      fail_errno(master_fd_ >= 0 ? "read from pty" : "read from the TCP client");
    }
    if (n == 0) {
      master_quiet_until_ = now + 0.1;
      return;
    }
    std::string_view bytes(buffer, static_cast<std::size_t>(n));
    if (packet_mode_) {
      // A status byte of its own, or 0 before data.
      const auto status = static_cast<unsigned char>(bytes.front());
      bytes.remove_prefix(1);
      if (status & TIOCPKT_FLUSHREAD) monitoring_ = true;
      if (status != 0 || bytes.empty()) return;
    }
    record(bytes, now);
    if (options_.kiss) return;  // a KISS TNC would send these as frames: nobody listens here
    for (const char c : bytes) {
      if (options_.type == TncType::kTapr) {
        tapr_byte(c);
      } else {
        ded_byte(c);
      }
    }
  }

  // Written before the bytes are answered, so a reader who has seen the
  // answer finds the bytes in the record.
  void record(std::string_view bytes, double now) {
    if (record_fd_ < 0) return;
    std::string lines;
    char line[64];
    const double ms = (now - start_) * 1000.0;
    for (const char c : bytes) {
      std::snprintf(line, sizeof line, "%.3f %02X\n", ms, static_cast<unsigned char>(c));
      lines += line;
    }
    std::size_t done = 0;
    while (done < lines.size()) {
      const ssize_t w = ::write(record_fd_, lines.data() + done, lines.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        fail_errno("cannot write " + options_.record_path);
      }
      done += static_cast<std::size_t>(w);
    }
  }

  // --- TAPR command mode -------------------------------------------------

  struct Switch {
    const char* name;
    std::size_t min_length;  // shortest accepted abbreviation
    bool* value;
  };

  void tapr_byte(char c) {
    if (c == '\x03') {
      line_.clear();
      prompt();
    } else if (c == '\r') {
      tapr_command(line_);
      line_.clear();
    } else if (c == '\n') {
      // A CR LF line end counts once.
    } else if (line_.size() < 256) {
      line_ += c;
    }
  }

  void prompt() {
    enqueue_line_start();
    enqueue("cmd:");
  }

  void answer(const std::string& text) {
    enqueue_line_start();
    enqueue(text + options_.eol + "cmd:");
  }

  void tapr_command(std::string_view line) {
    line = trim(line);
    if (line.empty()) {
      prompt();
      return;
    }
    const auto space = line.find_first_of(" \t");
    const std::string word = upper(line.substr(0, space));
    const std::string arg =
        upper(space == std::string_view::npos ? std::string_view() : trim(line.substr(space)));
    const Switch switches[] = {
        {"HEADERLN", 3, &headerln_}, {"MONITOR", 1, &monitoring_}, {"MCOM", 2, &mcom_}};
    const Switch* found = nullptr;
    for (const Switch& s : switches) {
      const std::string_view name = s.name;
      if (word.size() >= s.min_length && word.size() <= name.size() &&
          name.substr(0, word.size()) == word) {
        found = &s;
        break;
      }
    }
    if (found == nullptr) {
      answer("?EH");
      return;
    }
    const std::string name = found->name;
    const char* now_state = *found->value ? "ON" : "OFF";
    if (arg.empty()) {
      answer(name + " " + now_state);
    } else if (arg == "ON" || arg == "YES" || arg == "OFF" || arg == "NO") {
      answer(name + " was " + now_state);
      *found->value = arg == "ON" || arg == "YES";
    } else {
      answer("?bad parameter");
    }
  }

  // --- WA8DED terminal mode ----------------------------------------------

  void ded_byte(char c) {
    if (c == '\x1b') {
      in_ded_command_ = true;
      line_.clear();
    } else if (!in_ded_command_) {
      // Text to send as a packet in converse mode: nobody listens here.
    } else if (c == '\r') {
      in_ded_command_ = false;
      ded_command(line_);
      line_.clear();
    } else if (c != '\n' && line_.size() < 256) {
      line_ += c;
    }
  }

  void ded_command(std::string_view line) {
    std::string command;
    for (const char c : upper(line)) {
      if (c != ' ' && c != '\t') command += c;
    }
    if (command.size() >= 2 && command[0] == 'M') {
      const std::string_view modes = std::string_view(command).substr(1);
      if (modes == "N") {
        monitoring_ = false;
      } else if (modes.find_first_of("IU") != std::string_view::npos) {
        monitoring_ = true;
      }
    }
    enqueue(options_.eol);
  }

  // --- Traffic -----------------------------------------------------------

  std::string format_packet(const Packet& packet) const {
    const std::string& eol = options_.eol;
    if (options_.type == TncType::kDed) {
      return "fm " + packet.from + " to " + packet.to + " ctl UI^ pid F0" + eol + packet.text + eol;
    }
    if (headerln_) return packet.header + eol + packet.text + eol;
    return packet.header + " " + packet.text + eol;
  }

  // Queues the next piece of traffic when the line is idle, so that answers
  // to commands go out between packets rather than after the whole file.
  void generate_traffic(double now) {
    traffic_waiting_for_lps_ = false;
    if (!monitoring_ || finished_ || pending_offset_ < pending_.size()) return;
    if (options_.hold && g_released == 0) return;
    const std::size_t count = raw_mode_ ? raw_.size() : packets_.size();
    if (count == 0) {
      // Nothing to send: the file is sent at once, and a loop would spin.
      finished_ = true;
      return;
    }
    if (raw_mode_) {
      const std::size_t n = std::min<std::size_t>(4096, raw_.size() - position_);
      enqueue(std::string_view(raw_).substr(position_, n));
      position_ += n;
    } else {
      if (options_.lps > 0 && now < next_packet_time_) {
        traffic_waiting_for_lps_ = true;
        return;
      }
      if (options_.kiss) {
        enqueue(frames_[position_]);
      } else {
        enqueue_line_start();
        enqueue(format_packet(packets_[position_]));
      }
      ++position_;
      if (options_.lps > 0) next_packet_time_ = now + 1.0 / options_.lps;
    }
    if (position_ >= count) {
      position_ = 0;
      ++passes_;
      if (options_.after != After::kLoop && passes_ >= options_.repeat) finished_ = true;
    }
  }

  // The hang-up closes the master, which flushes what the slave has not yet
  // read: wait until the monitor has read it all (a few seconds at most). On
  // TCP, wait until the client has acknowledged every byte sent.
  bool ready_to_hang_up(double now) {
    if (hangup_wait_start_ < 0) hangup_wait_start_ = now;
    if (now - hangup_wait_start_ > 5.0) return true;
    int unread = 0;
    if (master_fd_ >= 0) {
      if (::ioctl(slave_fd_, TIOCINQ, &unread) != 0) return true;
    } else if (::ioctl(line_fd_, TIOCOUTQ, &unread) != 0) {
      return true;
    }
    return unread == 0 && now - last_write_time_ >= 0.05;
  }

  Options options_;
  std::vector<Packet> packets_;
  std::string raw_;
  bool raw_mode_ = false;
  std::vector<std::string> frames_;  // with --kiss: each packet as its KISS frame
  int line_fd_ = -1;                 // where the traffic goes: the pty master or the TCP client
  int master_fd_ = -1;               // the pty, when there is one
  int slave_fd_ = -1;
  int listen_fd_ = -1;         // with --tcp, until the client connects
  double closing_since_ = -1;  // when our half of a TCP line was shut down
  int record_fd_ = -1;
  double start_ = 0;

  std::string pending_;
  std::size_t pending_offset_ = 0;
  double wire_free_ = 0;  // when the line has sent all bytes written so far
  double last_write_time_ = 0;
  bool at_line_start_ = true;
  double master_quiet_until_ = 0;

  bool monitoring_ = false;
  bool packet_mode_ = false;  // a KISS pty that waits for the monitor to open it
  bool headerln_ = false;
  bool mcom_ = true;
  std::string line_;
  bool in_ded_command_ = false;

  std::size_t position_ = 0;  // next packet, or next raw byte
  long passes_ = 0;
  bool finished_ = false;
  double next_packet_time_ = 0;
  bool traffic_waiting_for_lps_ = false;
  double hangup_wait_start_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tnc-sim: %s\n%s", e.what(), kUsage);
    return 2;
  }
  try {
    // Blocked except inside ppoll, so a stop signal always ends the wait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    sigaddset(&stop_signals, SIGUSR1);
    sigset_t wait_mask;
    if (sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask) != 0) fail_errno("sigprocmask");
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGHUP);
    sigdelset(&wait_mask, SIGUSR1);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = on_release_signal;
    sigaction(SIGUSR1, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Simulator simulator(options);
    const std::string where =
        options.tcp_port >= 0 ? simulator.open_tcp(options.tcp_port) : simulator.open_pty();
    LinkGuard link;
    if (!options.link_path.empty()) link.make(options.link_path, where);
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
    return simulator.run(wait_mask);
  } catch (const RunError& e) {
    std::fprintf(stderr, "tnc-sim: %s\n", e.what());
    return 1;
  }
}
