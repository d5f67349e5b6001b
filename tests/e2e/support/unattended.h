// A program run with no terminal at all, for end-to-end tests of the
// monitor as a service: stdin on /dev/null, stdout and stderr on two pipes
// read by the test, its own process group, every signal at its default and
// none blocked, and an environment of only what the test gives (then
// LC_ALL=C.UTF-8 and PATH=/usr/bin:/bin). MonitorRun starts the monitor so
// with Setup::headless(); other programs may use it directly:
//
//   Unattended p({build_path("zeq-mon"), "--no-sound"}, {"ZEQ_COM1=/dev/null"}, dir.path());
//   EXPECT_EQ(p.wait_exit(), 2);
//   EXPECT_EQ(lines_of(p.err()).size(), 1u);
//
// Every wait polls both pipes with a deadline; the destructor kills (SIGKILL)
// and reaps a program still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace zeq::e2e {

// The program: argv[0] a path (no PATH search); `env` as "K=V" (the first
// setting of a name counts); run in `cwd`. Throws std::runtime_error when the
// pipes or the fork fail; a failed exec is exit status 127.
class Unattended {
 public:
  Unattended(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& cwd) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2");
    }
    std::vector<std::string> strings = args;
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    // The first of two settings of one name is the one that counts.
    std::vector<std::string> environment = env;
    environment.insert(environment.end(), {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
    std::vector<char*> envp;
    for (std::string& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::chdir(cwd.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~Unattended() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  Unattended(const Unattended&) = delete;
  Unattended& operator=(const Unattended&) = delete;

  // Reads both pipes until done() holds or the time-out passes; false on
  // time-out, or once the program has ended and done() still does not hold.
  bool wait_for(const std::function<bool()>& done, Millis timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (done()) return true;
      if (status_ && out_eof_ && err_eof_) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd fds[2] = {{out_eof_ ? -1 : out_, POLLIN, 0}, {err_eof_ ? -1 : err_, POLLIN, 0}};
      ::poll(fds, 2, 20);
      read_available(out_, out_text_, out_eof_);
      read_available(err_, err_text_, err_eof_);
      reap();
    }
  }
  // Reads standard output for `duration` at no more than `bytes_per_second`
  // (a reader that keeps going but slowly, as a slow pipe or a paced
  // consumer), standard error in full.
  void read_paced(std::size_t bytes_per_second, Millis duration) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t taken = 0;
    for (auto now = start; now < start + duration; now = std::chrono::steady_clock::now()) {
      const auto elapsed = std::chrono::duration_cast<Millis>(now - start).count();
      const std::size_t due = static_cast<std::size_t>(elapsed) * bytes_per_second / 1000;
      const std::size_t allowed = due > taken ? due - taken : 0;
      pollfd fds[2] = {{out_eof_ || allowed == 0 ? -1 : out_, POLLIN, 0},
                       {err_eof_ ? -1 : err_, POLLIN, 0}};
      ::poll(fds, 2, 5);
      if (allowed > 0 && !out_eof_) {
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, std::min(allowed, sizeof chunk));
        if (n > 0) {
          out_text_.append(chunk, static_cast<std::size_t>(n));
          taken += static_cast<std::size_t>(n);
        } else if (n == 0) {
          out_eof_ = true;
        }
      }
      read_available(err_, err_text_, err_eof_);
      reap();
    }
  }
  // The exit status once the program has ended and both pipes are closed.
  std::optional<int> wait_exit(Millis timeout = 20s) {
    wait_for([this] { return status_ && out_eof_ && err_eof_; }, timeout);
    return status_;
  }
  // Sends a signal to the program.
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status (or 128 + signal number) if it has ended, without waiting.
  std::optional<int> status() {
    reap();
    return status_;
  }
  // Everything read from standard output and standard error so far.
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }
  pid_t pid() const { return pid_; }

 private:
  void reap() {
    if (status_) return;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool out_eof_ = false, err_eof_ = false;
  std::string out_text_, err_text_;
  std::optional<int> status_;
};

// The lines of `text`, each with its "\n" dropped; a last line without one too.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace zeq::e2e
