// Whole-process figures of zeq-mon, each on a pseudo-terminal of its own:
// CPU time for a long replay of cluster traffic from tnc-sim, the wake-ups
// of a monitor whose TNC is silent, the latency from a spot line's last byte
// on the TNC side to its DX call on the terminal, and the peak resident
// memory; and the latency with the TNC sending at 9600 baud for
// BENCH_SECONDS (default 20). Prints "figure NAME VALUE" lines for
// tools/bench.sh.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "spot_traffic.h"

extern char** environ;

namespace zeq::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

std::string build_path(const std::string& name) {
  return std::string(ZEQ_BUILD_DIR) + "/" + name;
}

// A scratch directory, removed with its files at the end.
struct Scratch {
  std::string path;
  Scratch() {
    char templ[] = "/tmp/zeq-bench.XXXXXX";
    if (!mkdtemp(templ)) fail("mkdtemp");
    path = templ;
  }
  ~Scratch() {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') std::remove((path + "/" + e->d_name).c_str());
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) fail("cannot write " + path);
}

// ZEQ-MON.CFG for COM1 at 9600 baud and the given TNC type.
void write_config(const Scratch& dir, char type) {
  write_file(dir / "ZEQ-MON.CFG", std::string("1\r\n9600\r\n") + type + "\r\n");
}

// zeq-mon on a pseudo-terminal whose master we read ourselves.
class Monitor {
 public:
  Monitor(const Scratch& dir, const std::string& com1, int rows) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) fail("forkpty");
    if (pid_ == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      setenv("ZEQ_COM1", com1.c_str(), 1);
      setenv("TERM", "xterm", 1);
      // ZEQ_MON names another build's zeq-mon, to measure it the same way.
      const char* other = std::getenv("ZEQ_MON");
      const std::string program = other != nullptr ? other : build_path("zeq-mon");
      execl(program.c_str(), "zeq-mon", static_cast<char*>(nullptr));
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Monitor() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }
  // When output was last read.
  Clock::time_point last_read() const { return last_read_; }

  void send(const std::string& bytes) {
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      fail("write to the monitor's terminal");
    }
  }

  // Reads output until `text` appears at or after `from`; returns the clock
  // when it was read and sets `from` past it. Fails after `timeout`.
  Clock::time_point wait_text(const std::string& text, std::size_t& from,
                              std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const std::size_t at = out_.find(text, from);
      if (at != std::string::npos) {
        from = at + text.size();
        return last_read_;
      }
      const auto left = deadline - Clock::now();
      if (left <= 0s) fail("zeq-mon did not show \"" + text + "\"");
      pump(std::chrono::duration_cast<std::chrono::milliseconds>(left) + 1ms);
    }
  }
  Clock::time_point wait_text(const std::string& text) {
    std::size_t from = 0;
    return wait_text(text, from);
  }

  // One poll of the master for at most `timeout`; reads what is there.
  bool pump(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    bool got = false;
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<std::size_t>(n));
      got = true;
    }
    last_read_ = Clock::now();
    return got;
  }

  // Answers no to the three setup questions and waits for the status line.
  void skip_setup() {
    std::size_t from = 0;
    wait_text("log all incoming", from);
    send("n");
    wait_text("log incoming DX spots", from);
    send("n");
    wait_text("sound?", from);
    send("n");
    wait_text("F10 to exit.", from);
  }

  // F10, then the exit status.
  int quit() {
    send("\x1b[21~");
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    while (Clock::now() < deadline) {
      pump(50ms);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    fail("zeq-mon did not end after F10");
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string out_;
  Clock::time_point last_read_ = Clock::now();
};

// tnc-sim with its stdout on a pipe; the first line is its slave's path.
class TncSim {
 public:
  explicit TncSim(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), build_path("tnc-sim"));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) fail("cannot start tnc-sim");
    out_ = fds[0];
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') slave_ += c;
    if (slave_.empty()) fail("tnc-sim gave no slave path");
  }
  ~TncSim() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
  }
  const std::string& slave() const { return slave_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string slave_;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> tasks(pid_t pid) {
  std::vector<std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  return out;
}

// A "Name:   value" field of a /proc status file.
long status_field(const std::string& text, const std::string& name) {
  const std::size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

// Voluntary plus involuntary context switches of every thread.
long context_switches(pid_t pid) {
  long total = 0;
  for (const std::string& task : tasks(pid)) {
    const std::string s = read_text(task + "/status");
    total +=
        status_field(s, "voluntary_ctxt_switches") + status_field(s, "nonvoluntary_ctxt_switches");
  }
  return total;
}

// User plus system CPU seconds of the whole process (all threads), from
// /proc/PID/stat; and the same from the scheduler's nanosecond counters.
double cpu_seconds(pid_t pid) {
  const std::string s = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
double run_seconds(pid_t pid) {
  double total = 0;
  for (const std::string& task : tasks(pid)) {
    total += std::strtod(read_text(task + "/schedstat").c_str(), nullptr) / 1e9;
  }
  return total;
}

void figure(const char* name, double value) {
  std::printf("figure %s %.4g\n", name, value);
}

// CPU for a long replay at full speed, then the silent wake-ups and the peak
// resident memory of the same monitor.
void traffic_run() {
  constexpr std::size_t spots = 10000;  // under the 1 MiB receive buffer in all
  Scratch dir;
  write_config(dir, 'A');
  write_file(dir / "traffic.txt", traffic_file(spots));
  const double bytes = static_cast<double>(received_bytes(spots).size());
  TncSim sim({"--type", "tapr", "--traffic", dir / "traffic.txt", "--fast", "--after", "silent"});
  Monitor mon(dir, sim.slave(), 25);
  mon.wait_text("TNC is on");
  const double cpu0 = cpu_seconds(mon.pid()), run0 = run_seconds(mon.pid());
  mon.skip_setup();
  const auto start = Clock::now();
  std::size_t from = 0;
  mon.wait_text(dx_call(spots - 1), from, 120s);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds(mon.pid()) - cpu0, run = run_seconds(mon.pid()) - run0;
  const double traffic_seconds = bytes / 960.0;
  std::printf(
      "replayed %zu spots, %.0f bytes (%.0f s at 9600 baud) in %.2f s: "
      "%.3f s CPU (stat), %.4f s (schedstat)\n",
      spots, bytes, traffic_seconds, wall, cpu, run);
  figure("cpu_seconds_per_hour", cpu * 3600.0 / traffic_seconds);
  figure("cpu_seconds_per_hour_schedstat", run * 3600.0 / traffic_seconds);

  // The screen settles once the last line is drawn; then ten still seconds.
  while (mon.pump(500ms)) {
  }
  const long before = context_switches(mon.pid());
  const auto quiet_end = Clock::now() + 10s;
  std::size_t output = mon.output().size();
  while (Clock::now() < quiet_end) {
    mon.pump(std::chrono::duration_cast<std::chrono::milliseconds>(quiet_end - Clock::now()) + 1ms);
  }
  const long after = context_switches(mon.pid());
  std::printf("silent TNC, still screen: %ld context switches in 10 s, %zu bytes drawn\n",
              after - before, mon.output().size() - output);
  figure("wakeups_per_second", static_cast<double>(after - before) / 10.0);
  figure("threads", static_cast<double>(tasks(mon.pid()).size()));

  const long hwm =
      status_field(read_text("/proc/" + std::to_string(mon.pid()) + "/status"), "VmHWM");
  figure("vm_hwm_kib", static_cast<double>(hwm));
  const int status = mon.quit();
  if (status != 0) fail("zeq-mon ended with status " + std::to_string(status));
}

// The latency from the last byte of a spot line on the TNC side of the
// serial pty to its DX call on the monitor's terminal.
void latency_run() {
  constexpr std::size_t spots = 400;
  Scratch dir;
  write_config(dir, 'B');
  int tnc = -1, slave = -1;
  char name[256];
  if (openpty(&tnc, &slave, name, nullptr, nullptr) != 0) fail("openpty");
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  Monitor mon(dir, name, 25);
  mon.skip_setup();
  // What the monitor sent the TNC is of no interest here.
  char junk[4096];
  fcntl(tnc, F_SETFL, fcntl(tnc, F_GETFL) | O_NONBLOCK);
  while (::read(tnc, junk, sizeof junk) > 0) {
  }
  std::vector<double> micros;
  std::size_t from = mon.output().size();
  for (std::size_t i = 0; i < spots; ++i) {
    const std::size_t n = 100000 + i;
    const std::string head = "fm Q0NODE-1 to Q1USR ctl UI^ pid F0\r\n";
    const std::string line = spot_text(n) + "\r";
    if (::write(tnc, head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
        ::write(tnc, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      fail("write to the TNC side");
    }
    const auto sent = Clock::now();
    const auto seen = mon.wait_text(dx_call(n), from, 5s);
    micros.push_back(std::chrono::duration<double, std::micro>(seen - sent).count());
    if (::write(tnc, "\n", 1) != 1) fail("write to the TNC side");
    while (::read(tnc, junk, sizeof junk) > 0) {
    }
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  std::printf("latency over %zu spots: min %.0f us, median %.0f us, p99 %.0f us, max %.0f us\n",
              micros.size(), micros.front(), at(0.5), at(0.99), micros.back());
  figure("latency_median_ms", at(0.5) / 1000.0);
  figure("latency_p99_ms", at(0.99) / 1000.0);
  const int status = mon.quit();
  close(slave);
  close(tnc);
  if (status != 0) fail("zeq-mon ended with status " + std::to_string(status));
}

// The same latency with the TNC sending at 9600 baud: the bytes of each
// spot go out as they come due on the wire, `batch` at a time (5 ms as
// tnc-sim sends; 16 ms as a USB adapter's latency timer delivers), for
// `seconds` of traffic. The clock starts when the write holding a spot
// line's CR returns and stops when the output holding its DX call is read.
void paced_latency_run(const char* name, std::chrono::milliseconds batch, double seconds) {
  constexpr double bytes_per_second = 960.0;
  Scratch dir;
  write_config(dir, 'B');
  int tnc = -1, slave = -1;
  char path[256];
  if (openpty(&tnc, &slave, path, nullptr, nullptr) != 0) fail("openpty");
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  Monitor mon(dir, path, 25);
  mon.skip_setup();
  char junk[4096];
  fcntl(tnc, F_SETFL, fcntl(tnc, F_GETFL) | O_NONBLOCK);
  while (::read(tnc, junk, sizeof junk) > 0) {
  }
  // The stream, and where each spot line's CR lies in it.
  std::string stream;
  std::vector<std::size_t> cr_at;
  std::vector<std::string> calls;
  for (std::size_t i = 0; stream.size() < seconds * bytes_per_second; ++i) {
    const std::size_t n = 200000 + i;
    stream += "fm Q0NODE-1 to Q1USR ctl UI^ pid F0\r\n" + spot_text(n);
    cr_at.push_back(stream.size());
    stream += "\r\n";
    calls.push_back(dx_call(n));
  }
  std::vector<Clock::time_point> sent(calls.size());
  std::vector<double> micros;
  std::size_t written = 0, next_cr = 0, next_seen = 0, from = mon.output().size();
  const auto start = Clock::now();
  const auto due_bytes = [&](Clock::time_point t) {
    const double s = std::chrono::duration<double>(t - start).count();
    return std::min(stream.size(), static_cast<std::size_t>(s * bytes_per_second));
  };
  auto next_write = start + batch;
  while (next_seen < calls.size()) {
    const auto now = Clock::now();
    if (written < stream.size() && now >= next_write) {
      const std::size_t upto = due_bytes(now);
      if (upto > written) {
        const ssize_t n = ::write(tnc, stream.data() + written, upto - written);
        if (n < 0) fail("write to the TNC side");
        written += static_cast<std::size_t>(n);
        const auto at = Clock::now();
        for (; next_cr < cr_at.size() && cr_at[next_cr] < written; ++next_cr) sent[next_cr] = at;
      }
      next_write += batch;
      while (::read(tnc, junk, sizeof junk) > 0) {
      }
    }
    const auto wait = written < stream.size() ? next_write - Clock::now() : 5s;
    mon.pump(std::max(std::chrono::milliseconds(0),
                      std::chrono::duration_cast<std::chrono::milliseconds>(wait)));
    while (next_seen < next_cr) {
      const std::size_t at = mon.output().find(calls[next_seen], from);
      if (at == std::string::npos) break;
      from = at + calls[next_seen].size();
      micros.push_back(
          std::chrono::duration<double, std::micro>(mon.last_read() - sent[next_seen]).count());
      ++next_seen;
    }
    if (written >= stream.size() &&
        Clock::now() - start > std::chrono::duration<double>(seconds) + 10s)
      fail("zeq-mon did not show every paced spot");
  }
  std::sort(micros.begin(), micros.end());
  const auto q = [&](double f) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(f * micros.size()))];
  };
  std::printf(
      "paced latency (%s, writes every %lld ms) over %zu spots: min %.0f us, median %.0f us, "
      "p99 %.0f us, max %.0f us\n",
      name, static_cast<long long>(batch.count()), micros.size(), micros.front(), q(0.5), q(0.99),
      micros.back());
  std::printf("figure paced_%s_latency_median_ms %.4g\n", name, q(0.5) / 1000.0);
  std::printf("figure paced_%s_latency_p99_ms %.4g\n", name, q(0.99) / 1000.0);
  const int status = mon.quit();
  close(slave);
  close(tnc);
  if (status != 0) fail("zeq-mon ended with status " + std::to_string(status));
}

// A free port of 127.0.0.1 (bound and let go; the monitor takes it next).
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof in;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0)
    fail("no free port");
  close(fd);
  return ntohs(in.sin_port);
}

// A page's event stream: connected, its request sent, read as it comes.
int open_event_stream(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0)
    fail("cannot connect to the page's server");
  const std::string request =
      "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    fail("cannot send to the page's server");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The paced stream at 9600 baud into a monitor with its band-map page
// (ZEQ_WEB), one window of `seconds` with no page open and one with 32
// pages following the event stream: the CPU of zeq-mon in each (schedstat),
// and what it adds per hour.
void web_streams_run(double seconds) {
  constexpr double bytes_per_second = 960.0;
  constexpr std::size_t pages = 32;
  Scratch dir;
  write_config(dir, 'B');
  int tnc = -1, slave = -1;
  char path[256];
  if (openpty(&tnc, &slave, path, nullptr, nullptr) != 0) fail("openpty");
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const int port = free_loopback_port();
  setenv("ZEQ_WEB", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  Monitor mon(dir, path, 25);
  unsetenv("ZEQ_WEB");
  mon.skip_setup();
  char junk[65536];
  fcntl(tnc, F_SETFL, fcntl(tnc, F_GETFL) | O_NONBLOCK);
  while (::read(tnc, junk, sizeof junk) > 0) {
  }
  std::string stream;
  std::size_t spots = 0;
  for (std::size_t i = 0; stream.size() < (2 * seconds + 8) * bytes_per_second; ++i, ++spots) {
    stream += "fm Q0NODE-1 to Q1USR ctl UI^ pid F0\r\n" + spot_text(300000 + i) + "\r\n";
  }
  std::vector<int> clients;
  std::vector<std::size_t> events;
  std::size_t written = 0;
  const auto start = Clock::now();
  auto next_write = start;
  // Runs the paced stream for `span`, reading the monitor's terminal and the
  // pages' streams as they come.
  const auto run_for = [&](double span) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(span));
    while (Clock::now() < until) {
      const auto now = Clock::now();
      if (now >= next_write) {
        const double s = std::chrono::duration<double>(now - start).count();
        const std::size_t upto =
            std::min(stream.size(), static_cast<std::size_t>(s * bytes_per_second));
        if (upto > written) {
          const ssize_t n = ::write(tnc, stream.data() + written, upto - written);
          if (n > 0) written += static_cast<std::size_t>(n);
        }
        next_write += 5ms;
        while (::read(tnc, junk, sizeof junk) > 0) {
        }
      }
      for (std::size_t c = 0; c < clients.size(); ++c) {
        for (ssize_t n; (n = ::recv(clients[c], junk, sizeof junk, MSG_DONTWAIT)) > 0;) {
          const std::string_view got(junk, static_cast<std::size_t>(n));
          for (std::size_t at = 0; (at = got.find("event: spot", at)) != got.npos; ++at)
            ++events[c];
        }
      }
      mon.pump(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(Clock::duration::zero(), next_write - Clock::now())));
    }
  };
  run_for(2);
  const double none0 = run_seconds(mon.pid());
  run_for(seconds);
  const double none = run_seconds(mon.pid()) - none0;
  // The pages open one after another, as browsers do, each once the one
  // before has its stream (the server takes 16 connections at a time
  // before their requests are read).
  for (std::size_t c = 0; c < pages; ++c) {
    const int fd = open_event_stream(port);
    std::string head;
    const auto deadline = Clock::now() + 5s;
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (Clock::now() >= deadline) fail("a page got no answer to its stream");
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 50);
      const ssize_t n = ::recv(fd, junk, sizeof junk, MSG_DONTWAIT);
      if (n == 0) fail("the page's server closed a stream");
      if (n > 0) head.append(junk, static_cast<std::size_t>(n));
      mon.pump(0ms);
    }
    if (!head.starts_with("HTTP/1.1 200")) fail("a page's stream was refused");
    clients.push_back(fd);
    events.push_back(0);
  }
  run_for(2);
  const double with0 = run_seconds(mon.pid());
  std::vector<std::size_t> events0 = events;
  run_for(seconds);
  const double with = run_seconds(mon.pid()) - with0;
  std::size_t fewest = events[0] - events0[0];
  for (std::size_t c = 0; c < pages; ++c) fewest = std::min(fewest, events[c] - events0[c]);
  const double per_hour = 3600.0 / seconds;
  std::printf(
      "band-map pages: the paced stream (%zu spot lines in %.0f s windows), zeq-mon CPU %.4f s "
      "with no page, %.4f s with %zu pages following it; each page got at least %zu spot "
      "events in the window\n",
      spots, seconds, none, with, pages, fewest);
  figure("web_none_cpu_seconds_per_hour", none * per_hour);
  figure("web_32_pages_cpu_seconds_per_hour", with * per_hour);
  figure("web_32_pages_added_cpu_seconds_per_hour", (with - none) * per_hour);
  figure("web_32_pages_fewest_events", static_cast<double>(fewest));
  for (int fd : clients) close(fd);
  const int status = mon.quit();
  close(slave);
  close(tnc);
  if (status != 0) fail("zeq-mon ended with status " + std::to_string(status));
}

}  // namespace
}  // namespace zeq::bench

int main() {
  signal(SIGPIPE, SIG_IGN);
  try {
    zeq::bench::traffic_run();
    zeq::bench::latency_run();
    const char* env = std::getenv("BENCH_SECONDS");
    const double seconds = env != nullptr && std::atof(env) > 0 ? std::atof(env) : 20.0;
    zeq::bench::paced_latency_run("default", std::chrono::milliseconds(5), seconds);
    zeq::bench::paced_latency_run("batch16", std::chrono::milliseconds(16), seconds);
    zeq::bench::web_streams_run(seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "monitor_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
