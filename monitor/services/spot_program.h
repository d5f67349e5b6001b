// The operator's program run for each watched spot, from the loop, which
// never waits for it. It is started directly (posix_spawn, no shell, no
// arguments: argv is the path alone) in a process group of its own, with
// the spot's line on its standard input through a pipe that the loop feeds
// without blocking, and the spot's fields as environment variables cleaned
// of control bytes. One runs at a time; the runs that come meanwhile wait,
// up to 16, and the rest are dropped and counted. One that runs past its
// time limit is killed with its process group, and so is the group of one
// that ends by itself, so nothing it started stays behind. Its exit status
// is not looked at. Its standard output and error come back through a pipe
// that the loop reads, and at most 64 KiB of each run are passed on; the
// rest is read and discarded, and counted.
//
// What goes wrong is told in one line at once (a run that cannot start,
// with its cause in words; a run dropped; output discarded), and then at
// most once every 10 minutes with the count since, so that a program that
// fails for every spot neither goes unsaid nor floods the journal.
//
// The end of a run is seen through a pidfd (pidfd_open, Linux 5.3), the
// descriptor of exactly that process: no SIGCHLD handler, so no global
// state, no signal that interrupts the program's other calls and no
// confusion with children that other pieces start. A process that has
// ended is looked at with waitid(WNOWAIT) first: it stays a zombie, holding
// its number and so its group's, while the group is killed, and only then
// is it reaped, so the kill cannot hit a process that has taken the number.
// A kernel without pidfd_open is looked at every 50 ms instead.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "report_throttle.h"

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

// `value` without its C0 bytes (below 32), DEL and C1 controls, raw (0x80
// to 0x9F) or in UTF-8 (C2 80 to C2 9F), so that text from the air can
// neither end nor break a variable, nor act on a terminal a script echoes
// it to, 8-bit or UTF-8.
std::string cleaned_value(std::string_view value);

// The "NAME=VALUE" entries of `base` (an environ-style list, ended by a null
// pointer) with each of `variables` put in, its value cleaned; an entry of
// `base` with the same name gives way, and so do systemd's NOTIFY_SOCKET,
// WATCHDOG_USEC and WATCHDOG_PID, which are the monitor's own.
std::vector<std::string> program_environment(const char* const* base,
                                             const std::vector<ProgramVariable>& variables);

class SpotProgram {
 public:
  static constexpr std::size_t queue_limit = 16;
  static constexpr std::chrono::seconds time_limit{10};
  // The bytes of one run's output passed on; the rest are discarded.
  static constexpr std::size_t output_limit = 64 * 1024;
  // The least time between two lines about the same fault.
  static constexpr std::chrono::minutes report_interval{10};

  // Where a run's output goes: `bytes` as the program wrote them; false
  // when they could not be taken (they count as discarded).
  using Output = std::function<bool(std::string_view bytes)>;
  // One line of the monitor's own (no line end).
  using Tell = std::function<void(const std::string& line)>;

  // Checks that `path` names a program that can be run: raises Error about
  // it, 53 when it does not exist (76 when its directory does not), 75 when
  // it is not a file that may be executed.
  static void check(const std::string& path);

  // Runs `path` on `loop`, which must outlive it. Its output goes to
  // `output`, or to /dev/null without one; the lines about it to `tell`.
  // Never fails.
  SpotProgram(EventLoop& loop, std::string path, Output output, Tell tell,
              Clock::duration limit = time_limit);
  // stop().
  ~SpotProgram();
  SpotProgram(const SpotProgram&) = delete;
  SpotProgram& operator=(const SpotProgram&) = delete;

  // Starts a run at once when none is going, else queues it; with 16 waiting
  // it is dropped and counted. A run that cannot be started is counted and
  // told, and the next one is tried.
  void submit(ProgramRun run);

  // For the program's end: a run still going is killed with its group and
  // its output taken; the counts not yet told are told. No run starts after
  // it; waiting() still counts those that were waiting. Never waits: the
  // killed run is reaped if it has gone already, else by whoever takes the
  // monitor's children after it.
  void stop();

  bool running() const { return pid_ > 0; }
  std::size_t waiting() const { return queue_.size(); }
  // Neither running nor waiting.
  bool idle() const { return !running() && queue_.empty(); }
  std::size_t dropped() const { return dropped_; }
  std::size_t failed() const { return failed_; }
  std::size_t killed() const { return killed_; }
  // Output bytes discarded, over all runs.
  std::size_t discarded() const { return discarded_; }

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
  // The read end of its output, while the run's output is open.
  struct OutputPipe : Source {
    SpotProgram* owner;
    explicit OutputPipe(SpotProgram* owner) : owner(owner) {}
    int poll_fd(bool) const override { return owner->output_fd_; }
    short poll_events() const override { return POLLIN; }
    void on_ready(short revents, Clock::time_point now) override;
  };
  // The counts held back, told when their interval is up.
  struct Reports : Source {
    SpotProgram* owner;
    explicit Reports(SpotProgram* owner) : owner(owner) {}
    int poll_fd(bool) const override { return -1; }
    short poll_events() const override { return 0; }
    std::optional<Clock::time_point> deadline(bool blocking) const override;
    void on_ready(short revents, Clock::time_point now) override;
  };

  bool start(ProgramRun& run);
  void start_next();
  void write_input();
  void close_input();
  // Reads what the output pipe holds now, up to `reads` reads; true at its end.
  bool read_output(int reads);
  void close_output();
  // Reaps the process when it has ended (its group killed first); true then.
  bool reap();
  // The run has ended: its output taken, the discard told.
  void end_run();
  // The lines of the three faults, for `count` of them: `at_once` as it
  // happens, or the count held since the last line.
  void tell_start_fault(std::size_t count, bool at_once);
  void tell_drops(std::size_t count, bool at_once);
  void tell_discard(std::size_t runs, bool at_once);
  void tell_due(Clock::time_point now, bool all);
  void say(const std::string& line);

  EventLoop& loop_;
  std::string path_;
  Output output_;
  Tell tell_;
  Clock::duration limit_;
  std::deque<ProgramRun> queue_;
  std::size_t dropped_ = 0, failed_ = 0, killed_ = 0, discarded_ = 0;
  bool stopped_ = false;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  Clock::time_point kill_at_;
  bool kill_sent_ = false;
  int input_fd_ = -1;
  std::string input_;
  std::size_t input_sent_ = 0;
  int output_fd_ = -1;
  std::size_t passed_ = 0;         // the run's output bytes passed on
  std::size_t run_discarded_ = 0;  // and discarded
  bool line_open_ = false;         // what was passed on ends without a line end
  ReportThrottle start_faults_{report_interval};
  ReportThrottle drops_{report_interval};
  ReportThrottle discards_{report_interval};
  std::string fault_words_;           // the cause of the last start that failed
  std::size_t unsaid_discarded_ = 0;  // bytes discarded since the last line about it
  Process process_{this};
  Input input_source_{this};
  OutputPipe output_source_{this};
  Reports reports_{this};
};

}  // namespace zeq
