// The machine both programs run on, and the one loop at the top. Started
// once by main, it takes the console over (or, without a terminal, a
// console of lines) and holds the pieces the programs' statements are
// written against, each with a face of its own:
//   console()   the screen or lines, with the keyboard (console.h)
//   channels()  files and devices opened by name on numbered channels
//               (channels.h)
//   tnc()       the TNC link on its channel, with its spot lines
//               (tnc_channel.h)
//   sound()     tones and delays (sound.h)
//   service()   the service's state, its spot feed, systemd (service.h)
//   loop()      the loop, for the sources a program adds of its own
// and the program's end (end, end_after, report).
//
// The program's sequence is a coroutine (task.h) that main hands to run(),
// the one loop at the top: each turn draws what changed, waits once in
// poll(2) for the loop's sources until the soonest of their deadlines and
// the sequence's, runs those that are ready, and resumes the sequence when
// what it awaits has come (awaits.h). Each statement that waits (a key, a
// line, an item, a delay, a note, a device step, the end) is a co_await;
// every other statement returns at once. Break and F10 are the loop's
// state: a print never looks for them; the sequence's next await gets them
// (Break as ProgramEnd, ending it).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "awaits.h"
#include "channel_table.h"
#include "channels.h"
#include "charset.h"
#include "clock.h"
#include "console.h"
#include "console_device.h"
#include "error.h"
#include "error_words.h"
#include "event_loop.h"
#include "keyboard.h"
#include "service.h"
#include "sound.h"
#include "spot_feed.h"
#include "step_wait.h"
#include "task.h"
#include "terminal.h"
#include "thread_wakeup.h"
#include "tnc_channel.h"
#include "tones.h"

namespace zeq {

// Writes the error's one line in words (error_line) and a line end to
// standard error in one write, a file's relative name made whole from
// `directory` where one is given. Never blocks: a standard error that does
// not take it is waited for until `deadline` at most (write_last_words).
void write_error_line(const Error& error, Program program, std::string_view directory = {},
                      Clock::time_point deadline = Clock::now() + leave_wait);

class Platform : public StepWait {
 public:
  // Takes over the console: raw terminal, light grey on black, cursor hidden,
  // screen cleared. When standard input or output is not a terminal: with
  // `without_screen`, a console of lines (see Console::has_screen);
  // otherwise nothing, and a message on standard error. A spot feed given
  // here is served by the loop from now on.
  static std::unique_ptr<Platform> start(std::unique_ptr<SpotFeed> feed = nullptr,
                                         bool without_screen = false);
  // True when standard input and output are terminals, so start() can take
  // the console over.
  static bool terminal_available();
  // A platform whose sequence never reached its end closes its channels and
  // hands the terminal back here, without waiting for anything.
  ~Platform() override;

  // The one loop at the top: starts `sequence` and runs turn after turn
  // until it has ended, then ends the program as end() does (also after a
  // Break, whose ProgramEnd ends the sequence). Returns the exit status: the
  // sequence's, or Break's. Entered once, from main.
  int run(Task<int> sequence);

  // The pieces.
  Console& console() { return *console_; }
  Channels& channels() { return *channels_; }
  TncChannel& tnc() { return *tnc_; }
  Sound& sound() { return *sound_; }
  Service& service() { return *service_; }
  // The program's loop, for the sources the program adds of its own (the
  // watch list's file, the spot program); each leaves it before it goes.
  EventLoop& loop() { return loop_; }

  // Program end: awaits the queued notes (Break ends that wait), closes
  // every channel, hands the terminal back once what it was sent has gone
  // or leave_wait has passed. Returns `status` for main to return.
  Task<int> end(int status = 0);
  // Program end after a failure: end(), then, with the terminal handed back,
  // the error's one line in words on standard error. Returns the code as the
  // exit status. Every way out with an error ends here.
  Task<int> end_after(const Error& error, Program program);
  // The standard error report of a program without a handler: a line end,
  // "Error", the code, " at pgm-ctr:", the location; then end_after().
  Task<int> report(const Error& error, Program program);

  // StepWait: a step of the device code, within a statement of the
  // sequence, is an await of the loop at the top like any other.
  Task<bool> wait(int fd, short events, Clock::time_point deadline,
                  const std::function<bool()>& stop) override;

  // Where the frames of every step that takes the platform first come
  // from (task.h): the sequence's pool, which the pieces' steps share.
  FramePool& frame_pool() { return awaits_.frame_pool(); }

 private:
  Platform() = default;
  // The loop's sources of the platform's own (platform.cpp).
  class SignalPipe;
  class ToneWakeup;
  class ReadySource;

  // Makes the pieces over the console device that start() chose, with
  // `feed` served.
  void assemble(std::unique_ptr<SpotFeed> feed);
  // One turn of the loop at the top, up to the await's deadline, and what
  // is done between turns (the logs reopened after a SIGHUP).
  void turn(Clock::time_point deadline);
  // Without waiting: closes the channels and hands the terminal back, for
  // a platform whose sequence did not reach end().
  void close_down();
  // The end's closing: channels, tones, the feed. Never waits.
  void close_channels();
  void take_signals();

  Terminal terminal_;
  // The locale's character set: how glyphs are written and names passed on.
  Charset charset_ = utf8_charset();
  // The loop before everything that is a source of it, so that it outlives them.
  EventLoop loop_;
  Awaits awaits_;
  ThreadWakeup wakeup_;
  // The screen, or lines without a terminal; before the tones, whose
  // silent sink rings the screen's bell.
  std::unique_ptr<ConsoleDevice> device_;
  std::unique_ptr<Tones> tones_;
  std::unique_ptr<Keyboard> keyboard_;
  ChannelTable table_;
  std::optional<Console> console_;
  std::optional<Sound> sound_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<TncChannel> tnc_;
  std::unique_ptr<Channels> channels_;
  std::vector<std::unique_ptr<Source>> sources_;
  bool reopen_noted_ = false;  // SIGHUP without a screen, not yet acted on
  bool ended_ = false;
  bool running_ = false;  // run() has been entered
  // When the last lines stop waiting for a standard error that does not
  // take them; set as the end hands the terminal back.
  Clock::time_point leave_by_ = Clock::time_point::max();
};

}  // namespace zeq
