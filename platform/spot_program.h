// The operator's program run for each watched spot, from the loop, which
// never waits for it. It is started directly (posix_spawn, no shell, no
// arguments: argv is the path alone) in a process group of its own, with
// the spot's line on its standard input through a pipe that the loop feeds
// without blocking, and the spot's fields as environment variables cleaned
// of control bytes. One runs at a time; the runs that come meanwhile wait,
// up to 16, and the rest are dropped and counted. One that runs past its
// time limit is killed with its process group. Its exit status is not
// looked at; its standard output and error go where the caller says.
//
// The end of a run is seen through a pidfd (pidfd_open, Linux 5.3), the
// descriptor of exactly that process: no SIGCHLD handler, so no global
// state, no signal that interrupts the program's other calls and no
// confusion with children that other pieces start; and since the process
// is reaped only once its pidfd reports it gone, the kill of its group
// cannot hit a process that has taken its number. A kernel without
// pidfd_open is looked at every 50 ms instead.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"

namespace zeq {

// A variable the program gets beside the monitor's environment.
struct ProgramVariable {
  std::string name;
  std::string value;
};

// What one run of the program is given.
struct ProgramRun {
  std::string input;  // written to its standard input, which is then closed
  std::vector<ProgramVariable> variables;
};

// `value` without its bytes below 32 and DEL, so that text from the air can
// neither end nor break a variable, nor act on a terminal it is shown on.
std::string cleaned_value(std::string_view value);

// The "NAME=VALUE" entries of `base` (an environ-style list, ended by a null
// pointer) with each of `variables` put in, its value cleaned; an entry of
// `base` with the same name gives way.
std::vector<std::string> program_environment(const char* const* base,
                                             const std::vector<ProgramVariable>& variables);

class SpotProgram {
 public:
  static constexpr std::size_t queue_limit = 16;
  static constexpr std::chrono::seconds time_limit{10};

  // Checks that `path` names a program that can be run: raises Error about
  // it, 53 when it does not exist (76 when its directory does not), 75 when
  // it is not a file that may be executed.
  static void check(const std::string& path);

  // Runs `path` on `loop`, which must outlive it. `output` is the descriptor
  // its standard output and error go to (not taken over); -1 is /dev/null.
  // Never fails.
  SpotProgram(EventLoop& loop, std::string path, int output, Clock::duration limit = time_limit);
  // A run still going is killed with its group (stop()) and reaped if it
  // has gone; the destructor never waits for it.
  ~SpotProgram();
  SpotProgram(const SpotProgram&) = delete;
  SpotProgram& operator=(const SpotProgram&) = delete;

  // Starts a run at once when none is going, else queues it; with 16 waiting
  // it is dropped and counted. A run that cannot be started is counted and
  // the next one is tried.
  void submit(ProgramRun run);

  // The end: a run still going is killed with its group, and reaped by the
  // loop once its pidfd says it has gone (running() false then); no run
  // starts after, and those submitted wait, counted by waiting(). Never
  // waits.
  void stop();

  bool running() const { return pid_ > 0; }
  std::size_t waiting() const { return queue_.size(); }
  // Neither running nor waiting.
  bool idle() const { return !running() && queue_.empty(); }
  std::size_t dropped() const { return dropped_; }
  std::size_t failed() const { return failed_; }
  std::size_t killed() const { return killed_; }

 private:
  // The running process: its pidfd, and the deadline of its time limit.
  struct Process : Source {
    SpotProgram* owner;
    explicit Process(SpotProgram* owner) : owner(owner) {}
    int poll_fd(bool) const override { return owner->pidfd_; }
    short poll_events() const override { return POLLIN; }
    std::optional<Clock::time_point> deadline(bool blocking) const override;
    void on_ready(short revents, Clock::time_point now) override;
  };
  // The write end of its standard input, while bytes are left to write.
  struct Input : Source {
    SpotProgram* owner;
    explicit Input(SpotProgram* owner) : owner(owner) {}
    int poll_fd(bool) const override { return owner->input_fd_; }
    short poll_events() const override { return POLLOUT; }
    void on_ready(short revents, Clock::time_point now) override;
  };

  bool start(ProgramRun& run);
  void start_next();
  void write_input();
  void close_input();
  // Reaps the process when it has ended; true then.
  bool reap();

  EventLoop& loop_;
  std::string path_;
  int output_;
  Clock::duration limit_;
  std::deque<ProgramRun> queue_;
  std::size_t dropped_ = 0, failed_ = 0, killed_ = 0;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  Clock::time_point kill_at_;
  bool kill_sent_ = false;
  bool stopped_ = false;
  int input_fd_ = -1;
  std::string input_;
  std::size_t input_sent_ = 0;
  Process process_{this};
  Input input_source_{this};
};

}  // namespace zeq
