// Starting the watched spots' program, feeding its input, and ending and
// reaping it, all from the loop.
#include "spot_program.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "disk_file.h"
#include "error.h"

extern char** environ;

namespace zeq {

namespace {

using namespace std::chrono_literals;

// How often a process is looked at where the kernel has no pidfd_open.
constexpr auto look_interval = 50ms;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // A pidfd is always close-on-exec.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#endif
  (void)pid;
  return -1;
}

// write(2) to a pipe whose reader may have gone: EPIPE without the SIGPIPE
// that would end the monitor. The signal is blocked for the call, and one
// that the call raised is taken before it is unblocked.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  if (written < 0 && error == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return written;
}

// The spawn's settings, released on every way out.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::string cleaned_value(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) text.push_back(c);
  }
  return text;
}

std::vector<std::string> program_environment(const char* const* base,
                                             const std::vector<ProgramVariable>& variables) {
  std::vector<std::string> entries;
  for (const char* const* entry = base; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const ProgramVariable& variable : variables) replaced = replaced || variable.name == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const ProgramVariable& variable : variables) {
    entries.push_back(variable.name + "=" + cleaned_value(variable.value));
  }
  return entries;
}

void SpotProgram::check(const std::string& path) {
  with_subject(Subject{Subject::Kind::file, path}, [&] {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      raise(error_code_for_name(errno, path));
    }
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) raise(err::access_denied);
  });
}

SpotProgram::SpotProgram(EventLoop& loop, std::string path, int output, Clock::duration limit)
    : loop_(loop), path_(std::move(path)), output_(output), limit_(limit) {}

SpotProgram::~SpotProgram() {
  stop();
  loop_.remove(process_);
  loop_.remove(input_source_);
  // Reaped if it has gone already; never waited for: one the kill has not
  // ended yet is reaped by whoever takes the monitor's children after it.
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

void SpotProgram::stop() {
  close_input();
  if (pid_ > 0 && !kill_sent_) {
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    kill_sent_ = true;
  }
  stopped_ = true;
}

void SpotProgram::submit(ProgramRun run) {
  if (running() || stopped_) {
    if (queue_.size() >= queue_limit) {
      ++dropped_;
    } else {
      queue_.push_back(std::move(run));
    }
    return;
  }
  if (!start(run)) start_next();
}

void SpotProgram::start_next() {
  while (!stopped_ && !running() && !queue_.empty()) {
    ProgramRun run = std::move(queue_.front());
    queue_.pop_front();
    start(run);
  }
}

bool SpotProgram::start(ProgramRun& run) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ++failed_;
    return false;
  }
  SpawnSettings settings;
  // The child's descriptors: the pipe's read end as 0, the output as 1 and
  // 2, nothing else (the monitor's own stay shut to it, whether or not
  // close-on-exec is set on them).
  posix_spawn_file_actions_adddup2(&settings.actions, pipe_fds[0], 0);
  if (output_ >= 0) {
    posix_spawn_file_actions_adddup2(&settings.actions, output_, 1);
  } else {
    posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&settings.actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  // A group of its own, so that the kill reaches what it starts; no signal
  // blocked and every signal at its default, whatever the monitor set.
  posix_spawnattr_setflags(&settings.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&settings.attributes, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  posix_spawnattr_setsigdefault(&settings.attributes, &all);

  const std::vector<std::string> entries = program_environment(environ, run.variables);
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(path_.c_str()), nullptr};

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path_.c_str(), &settings.actions, &settings.attributes,
                                  argv, envp.data());
  ::close(pipe_fds[0]);
  if (error != 0) {
    ::close(pipe_fds[1]);
    ++failed_;
    return false;
  }
  pid_ = pid;
  pidfd_ = open_pidfd(pid);
  kill_at_ = Clock::now() + limit_;
  kill_sent_ = false;
  input_fd_ = pipe_fds[1];
  ::fcntl(input_fd_, F_SETFL, ::fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
  input_ = std::move(run.input);
  input_sent_ = 0;
  loop_.add(process_);
  // Most lines fit the pipe at once; what does not waits for the reader.
  write_input();
  if (input_fd_ >= 0) loop_.add(input_source_);
  return true;
}

void SpotProgram::write_input() {
  while (input_fd_ >= 0 && input_sent_ < input_.size()) {
    const ssize_t written =
        write_without_sigpipe(input_fd_, input_.data() + input_sent_, input_.size() - input_sent_);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A program that has gone, or closed its input, gets no more.
    if (written <= 0) break;
    input_sent_ += static_cast<std::size_t>(written);
  }
  close_input();
}

void SpotProgram::close_input() {
  loop_.remove(input_source_);
  if (input_fd_ >= 0) ::close(input_fd_);
  input_fd_ = -1;
  input_.clear();
}

bool SpotProgram::reap() {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  // ECHILD: reaped already (SIGCHLD set to be ignored by someone).
  if (got == 0) return false;
  loop_.remove(process_);
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  close_input();
  return true;
}

std::optional<Clock::time_point> SpotProgram::Process::deadline(bool) const {
  std::optional<Clock::time_point> due;
  if (!owner->kill_sent_) due = owner->kill_at_;
  if (owner->pidfd_ < 0) {
    const auto look = Clock::now() + look_interval;
    if (!due || look < *due) due = look;
  }
  return due;
}

void SpotProgram::Process::on_ready(short, Clock::time_point now) {
  SpotProgram& program = *owner;
  if (program.reap()) {
    program.start_next();
    return;
  }
  if (!program.kill_sent_ && now >= program.kill_at_) {
    // Its group, so that what it started goes with it; the process itself
    // when it has left the group.
    if (::kill(-program.pid_, SIGKILL) != 0) ::kill(program.pid_, SIGKILL);
    program.kill_sent_ = true;
    ++program.killed_;
  }
}

void SpotProgram::Input::on_ready(short, Clock::time_point) {
  owner->write_input();
}

}  // namespace zeq
