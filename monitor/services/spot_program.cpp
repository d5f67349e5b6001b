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
#include <cstring>
#include <utility>

#include "disk_file.h"
#include "error.h"
#include "error_words.h"
#include "program_start.h"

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
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    // A C1 control in UTF-8: both of its bytes go.
    if (byte == 0xc2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    if (byte < 32 || byte == 127 || (byte >= 0x80 && byte <= 0x9f)) continue;
    text.push_back(value[i]);
  }
  return text;
}

std::vector<std::string> program_environment(const char* const* base,
                                             const std::vector<ProgramVariable>& variables) {
  std::vector<std::string> entries;
  for (const char* const* entry = base; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    // systemd's notification socket and watchdog belong to the monitor: a
    // program that wrote to them could tell systemd the monitor is ready or
    // alive when it is not.
    bool replaced = name == "NOTIFY_SOCKET" || name == "WATCHDOG_USEC" || name == "WATCHDOG_PID";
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

SpotProgram::SpotProgram(EventLoop& loop, std::string path, Output output, Tell tell,
                         Clock::duration limit)
    : loop_(loop),
      path_(std::move(path)),
      output_(std::move(output)),
      tell_(std::move(tell)),
      limit_(limit) {
  loop_.add(reports_);
}

SpotProgram::~SpotProgram() {
  stop();
  loop_.remove(reports_);
}

void SpotProgram::stop() {
  stopped_ = true;
  loop_.remove(process_);
  close_input();
  if (pid_ > 0) {
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    // Never waited for: reaped now if the kill has ended it already, else
    // by whoever takes the monitor's children after it, moments later.
    while (::waitpid(pid_, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    end_run();
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  close_output();
  tell_due(Clock::now(), true);
  // Nothing is said after the end, whatever is left to destroy it.
  tell_ = nullptr;
}

void SpotProgram::submit(ProgramRun run) {
  if (stopped_) return;
  if (running()) {
    if (queue_.size() >= queue_limit) {
      ++dropped_;
      if (drops_.happened(Clock::now())) tell_drops(drops_.take(Clock::now()), true);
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

namespace {

StartFault fault_of(int error) {
  switch (error) {
    case ENOEXEC:
      return StartFault::bad_format;
    case ENOENT:
    case ENOTDIR:
      return StartFault::missing;
    case EACCES:
    case EPERM:
      return StartFault::denied;
    case ETXTBSY:
      return StartFault::busy;
    case EAGAIN:
    case ENOMEM:
      return StartFault::no_process;
    default:
      return StartFault::other;
  }
}

// Why the program could not be started with `error` from the spawn, in
// words: its first bytes say what it is, and a script's interpreter is
// looked for. A name that is no longer a regular file is not opened.
std::string start_fault_of(const std::string& path, int error) {
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::string first;
  if (exists && S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      char bytes[program_head_size];
      ssize_t got;
      do {
        got = ::read(fd, bytes, sizeof bytes);
      } while (got < 0 && errno == EINTR);
      if (got > 0) first.assign(bytes, static_cast<std::size_t>(got));
      ::close(fd);
    }
  }
  const ProgramHead head = program_head(first);
  struct stat interpreter;
  const bool interpreter_exists =
      !head.interpreter.empty() && ::stat(head.interpreter.c_str(), &interpreter) == 0;
  return start_fault_words(fault_of(error), head, exists, interpreter_exists, std::strerror(error));
}

}  // namespace

bool SpotProgram::start(ProgramRun& run) {
  const auto failed = [&](int error) {
    ++failed_;
    std::string words = start_fault_of(path_, error);
    const Clock::time_point now = Clock::now();
    const bool due = start_faults_.happened(now);
    // A cause not told before is told at once, with the count of the last.
    if (due || words != fault_words_) {
      fault_words_ = std::move(words);
      tell_start_fault(start_faults_.take(now), true);
    }
    return false;
  };
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return failed(errno);
  int output[2] = {-1, -1};
  if (output_ && ::pipe2(output, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(input[0]);
    ::close(input[1]);
    return failed(error);
  }
  SpawnSettings settings;
  // The child's descriptors: the input pipe's read end as 0, the output
  // pipe's write end (or /dev/null) as 1 and 2, nothing else (the monitor's
  // own stay shut to it, whether or not close-on-exec is set on them).
  posix_spawn_file_actions_adddup2(&settings.actions, input[0], 0);
  if (output[1] >= 0) {
    posix_spawn_file_actions_adddup2(&settings.actions, output[1], 1);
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
  ::close(input[0]);
  if (output[1] >= 0) ::close(output[1]);
  if (error != 0) {
    ::close(input[1]);
    if (output[0] >= 0) ::close(output[0]);
    return failed(error);
  }
  pid_ = pid;
  pidfd_ = open_pidfd(pid);
  kill_at_ = Clock::now() + limit_;
  kill_sent_ = false;
  input_fd_ = input[1];
  ::fcntl(input_fd_, F_SETFL, ::fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
  input_ = std::move(run.input);
  input_sent_ = 0;
  output_fd_ = output[0];
  passed_ = run_discarded_ = 0;
  line_open_ = false;
  if (output_fd_ >= 0) {
    ::fcntl(output_fd_, F_SETFL, ::fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
    loop_.add(output_source_);
  }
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

bool SpotProgram::read_output(int reads) {
  char bytes[16384];
  for (; output_fd_ >= 0 && reads > 0; --reads) {
    const ssize_t got = ::read(output_fd_, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) return true;
    const std::string_view text(bytes, static_cast<std::size_t>(got));
    const std::size_t room = output_limit - passed_;
    const std::string_view passed = text.substr(0, room);
    if (!passed.empty()) {
      passed_ += passed.size();
      if (output_(passed)) {
        line_open_ = passed.back() != '\n';
      } else {
        run_discarded_ += passed.size();
      }
    }
    run_discarded_ += text.size() - passed.size();
  }
  return false;
}

void SpotProgram::close_output() {
  loop_.remove(output_source_);
  if (output_fd_ >= 0) ::close(output_fd_);
  output_fd_ = -1;
}

void SpotProgram::end_run() {
  // What is in the pipe now is the run's; what its escaped processes may
  // still write is not waited for.
  if (output_fd_ >= 0) read_output(16);
  close_output();
  // A last line the program left open is ended, so the monitor's next line
  // stands on its own.
  if (line_open_ && output_) output_("\n");
  line_open_ = false;
  if (run_discarded_ > 0) {
    discarded_ += run_discarded_;
    unsaid_discarded_ += run_discarded_;
    run_discarded_ = 0;
    if (discards_.happened(Clock::now())) tell_discard(discards_.take(Clock::now()), true);
  }
}

bool SpotProgram::reap() {
  // Ended? Looked at without reaping, so that its number, and its group's,
  // stay its own while the group is killed.
  siginfo_t info{};
  int got;
  do {
    got = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (got < 0 && errno == EINTR);
  if (got == 0 && info.si_pid == 0) return false;
  // ECHILD: reaped already (SIGCHLD set to be ignored by someone); its
  // number is no longer its own, so nothing is killed.
  if (got == 0) {
    // What it started and left behind goes with it.
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  loop_.remove(process_);
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  close_input();
  end_run();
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

void SpotProgram::OutputPipe::on_ready(short, Clock::time_point) {
  // One pipe's worth a pass: a program that floods its output is read at
  // the loop's pace, between the other sources' turns.
  if (owner->read_output(4)) owner->close_output();
}

std::optional<Clock::time_point> SpotProgram::Reports::deadline(bool) const {
  std::optional<Clock::time_point> due;
  for (const ReportThrottle* throttle :
       {&owner->start_faults_, &owner->drops_, &owner->discards_}) {
    const auto at = throttle->due();
    if (at && (!due || *at < *due)) due = at;
  }
  return due;
}

void SpotProgram::Reports::on_ready(short, Clock::time_point now) {
  owner->tell_due(now, false);
}

void SpotProgram::tell_due(Clock::time_point now, bool all) {
  const auto ready = [&](const ReportThrottle& throttle) {
    const auto due = throttle.due();
    return due && (all || now >= *due);
  };
  if (ready(start_faults_)) tell_start_fault(start_faults_.take(now), false);
  if (ready(drops_)) tell_drops(drops_.take(now), false);
  if (ready(discards_)) tell_discard(discards_.take(now), false);
}

void SpotProgram::say(const std::string& line) {
  if (tell_) {
    tell_(std::string(program_name(Program::monitor)) + ": the --on-watch program " +
          error_name(path_) + " " + line);
  }
}

void SpotProgram::tell_start_fault(std::size_t count, bool at_once) {
  if (count == 0) return;
  say("could not be started" +
      (at_once && count == 1
           ? std::string()
           : " " + (count == 1 ? std::string("once more") : std::to_string(count) + " more times") +
                 " since the last line about it") +
      ": " + fault_words_);
}

void SpotProgram::tell_drops(std::size_t count, bool at_once) {
  if (count == 0) return;
  std::string what;
  if (at_once && count == 1) {
    what = "a run was dropped";
  } else {
    what =
        (count == 1 ? std::string("one more run was") : std::to_string(count) + " more runs were") +
        " dropped since the last line about it";
  }
  say("is too slow for the watched spots: " + what + ", with " + std::to_string(queue_limit) +
      " waiting");
}

void SpotProgram::tell_discard(std::size_t runs, bool at_once) {
  if (runs == 0) return;
  say("wrote more than the " + std::to_string(output_limit / 1024) +
      " KiB of output a run may pass on: " + std::to_string(unsaid_discarded_) +
      " bytes were discarded" +
      (at_once && runs == 1
           ? std::string()
           : " (of " + std::to_string(runs) + " runs since the last line about it)"));
  unsaid_discarded_ = 0;
}

}  // namespace zeq
