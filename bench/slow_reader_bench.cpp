// The monitor's memory behind a reader of its standard output that keeps
// going but never catches up: zeq-mon without a terminal on a KISS tnc-sim
// sending distinct spots as fast as its pacing lets it (about a thousand a
// second), its standard output on a pipe that is not read for 2 s and then
// read at 40 kB/s, slower than the spots come, for BENCH_SLOW_SECONDS
// (default 40) in all. The queue behind the pipe is then never empty; its
// memory must stay at its bound. Prints "figure NAME VALUE" lines for
// tools/bench.sh: the peak and the present resident memory at the end, what
// the peak grew by in the second half of the run, and the bytes read.
//   slow_reader_bench [ZEQ_MON]   (default: the build's zeq-mon)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Starts `argv` in `dir` with `env`, standard input /dev/null and standard
// output on a pipe whose reading end is returned in `out`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& dir, int& out) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2");
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    std::vector<char*> args, envp;
    std::vector<std::string> a = argv, e = env;
    for (std::string& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (std::string& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    const int err = ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(null, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(err, 2);
    if (::chdir(dir.c_str()) == 0) ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out = pipe_fds[0];
  return pid;
}

// A figure of /proc/PID/status in KiB ("VmHWM", "VmRSS"), -1 if not found.
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// A spot line in a cluster's columns, distinct for each `i`.
std::string spot(int i) {
  std::string s = "DX de Q" + std::to_string(i % 10) + "AB:";
  s.resize(16, ' ');
  std::string f = std::to_string(7000 + i % 7000) + "." + std::to_string(i / 7000 % 10);
  s += std::string(8 - f.size(), ' ') + f + "  Q9F" + std::to_string(i);
  s.resize(39, ' ');
  s += "CQ " + std::to_string(i);
  s.resize(70, ' ');
  return s + "1200Z";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mon = argc > 1 ? std::filesystem::absolute(argv[1]).string()
                                     : std::string(ZEQ_BUILD_DIR) + "/zeq-mon";
    const std::string sim = std::string(ZEQ_BUILD_DIR) + "/tnc-sim";
    const char* seconds_text = std::getenv("BENCH_SLOW_SECONDS");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 40;
    char dir_template[] = "/tmp/zeq-slow-reader.XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) fail("mkdtemp");
    const std::string dir = dir_template;
    std::ofstream(dir + "/ZEQ-MON.CFG", std::ios::binary)
        << "1        COM port\r\n9600     Baud rate\r\nA        TNC type\r\n";
    {
      std::ofstream traffic(dir + "/traffic.txt");
      for (int i = 0; i < 200000; ++i) traffic << "Q0NODE-1>Q1USR: " << spot(i) << "\n";
    }
    int sim_out = -1;
    const pid_t sim_pid = spawn({sim, "--kiss", "--tcp", "0", "--traffic", dir + "/traffic.txt",
                                 "--cps", "400000", "--batch", "1"},
                                {"PATH=/usr/bin:/bin"}, dir, sim_out);
    std::string address;
    for (char c; ::read(sim_out, &c, 1) == 1 && c != '\n';) address += c;
    if (address.empty()) fail("tnc-sim named no address");
    int out = -1;
    const pid_t mon_pid =
        spawn({mon, "--no-sound"},
              {"ZEQ_COM1=kiss-tcp:" + address, "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"}, dir, out);
    const auto start = Clock::now();
    const auto reading = start + std::chrono::seconds(2);
    const auto end = start + std::chrono::seconds(seconds);
    constexpr long rate = 40000;  // bytes a second
    const auto half = start + std::chrono::seconds(seconds) / 2;
    long taken = 0;
    long half_hwm = -1;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      if (half_hwm < 0 && now >= half) half_hwm = status_kib(mon_pid, "VmHWM");
      long allowed = 0;
      if (now >= reading) {
        const long due =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - reading).count() * rate /
            1000;
        allowed = due - taken;
      }
      pollfd p{allowed > 0 ? out : -1, POLLIN, 0};
      ::poll(&p, 1, 5);
      if (allowed > 0 && (p.revents & POLLIN)) {
        char chunk[4096];
        const ssize_t n = ::read(out, chunk, std::min<long>(allowed, sizeof chunk));
        if (n <= 0) fail("zeq-mon ended");
        taken += n;
      }
    }
    const long hwm = status_kib(mon_pid, "VmHWM");
    const long rss = status_kib(mon_pid, "VmRSS");
    ::kill(mon_pid, SIGTERM);
    ::kill(sim_pid, SIGTERM);
    ::waitpid(mon_pid, nullptr, 0);
    ::waitpid(sim_pid, nullptr, 0);
    std::ifstream err_file(dir + "/stderr");
    const std::string said((std::istreambuf_iterator<char>(err_file)), {});
    std::filesystem::remove_all(dir);
    if (hwm < 0) fail("zeq-mon ended before the end of the run:\n" + said);
    std::printf("figure slow_reader_vm_hwm_kib %ld\n", hwm);
    std::printf("figure slow_reader_vm_rss_kib %ld\n", rss);
    // What the second half of the run added: nothing once the queue is at
    // its bound.
    std::printf("figure slow_reader_vm_hwm_growth_kib %ld\n", hwm - half_hwm);
    std::printf("figure slow_reader_bytes_read %ld\n", taken);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "slow_reader_bench: %s\n", e.what());
    return 1;
  }
}
