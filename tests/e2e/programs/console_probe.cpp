// console_probe MODE: a test-only program that drives the console platform
// in one way per mode, so the end-to-end console tests can watch the real
// terminal, keyboard, signal and program-end paths through a pseudo-terminal.
// Each mode is a sequence that Platform::run runs, as the real programs'
// are, and ends through Platform::end, also when Break (a signal) ends the
// sequence at an await.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace {

// The key's bytes as two-digit hex numbers separated by blanks.
std::string hex(std::string_view key) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes the printing rules act on instead of showing.
bool acted_on(int byte) {
  return byte == 7 || byte == 9 || byte == 10 || byte == 11 || byte == 12 || byte == 13 ||
         (byte >= 28 && byte <= 31);
}

using zeq::Task;

Task<> wait_forever(zeq::Platform& p) {
  for (;;) co_await p.console().wait_key();
}

// Every byte in 16 rows of 16 (high nibble = row), the acted-on bytes left
// blank; a line on row 25; then a key ends it.
Task<> glyphs(zeq::Platform& p) {
  p.console().cls();
  for (int high = 0; high < 16; ++high) {
    std::string row;
    for (int low = 0; low < 16; ++low) {
      const int byte = high * 16 + low;
      row += acted_on(byte) ? ' ' : static_cast<char>(byte);
    }
    p.console().locate(high + 1, 1);
    p.console().print(row);
  }
  p.console().locate(25, 1);
  p.console().print("ROW25 status line");
  p.console().locate(20, 1);
  p.console().print("glyphs ready");
  co_await p.console().wait_key();
}

// The control bytes' effects, each on its own part of the screen.
Task<> controls(zeq::Platform& p) {
  p.console().print("to be cleared");
  p.console().print("\x0c");
  p.console().print("A\tB\tC");      // row 1: tab stops 9 and 17
  p.console().print("\rD\nE\r\nF");  // CR and LF are full line ends each: D row 2, E row 3, F row 5
  p.console().print("\x0bH");        // home: H over A
  p.console().locate(10, 10);
  p.console().print("M\x1c\x1cN");  // right twice: M col 10, N col 13
  p.console().locate(11, 10);
  p.console().print("P\x1d\x1dQ");  // left twice: P col 10, Q col 9
  p.console().locate(12, 10);
  p.console().print("R\x1e\x1eS");  // up twice: R (12,10), S (10,11)
  p.console().locate(13, 10);
  p.console().print("T\x1f\x1fU");  // down twice: T (13,10), U (15,11)
  p.console().locate(17, 70);
  p.console().print("\tZ");  // tab from 70: Z at 73
  p.console().locate(18, 1);
  p.console().print("bel<\a>");  // BEL shows nothing
  p.console().locate(22, 1);
  p.console().print(std::string(80, 'w'));  // its wrap is held back...
  p.console().line_end();                   // ...so the line end leaves row 23 empty
  p.console().print("after");
  p.console().locate(20, 1);
  p.console().print("controls ready");
  co_await p.console().wait_key();
}

// One line entry, from row 1 or from the window's last row; what was typed,
// with its length, between markers.
Task<> echo(zeq::Platform& p, bool low) {
  p.console().cls();
  if (low) p.console().locate(24, 1);
  const std::string line = co_await p.console().enter_line("Type> ");
  p.console().print("LEN");
  p.console().print_number(static_cast<double>(line.size()));
  p.console().line_end();
  p.console().print("[" + line + "]");
  p.console().line_end();
  p.console().print("echo done");
  co_await wait_forever(p);
}

// Each key's bytes in hex on a line of its own until "q".
Task<> keys(zeq::Platform& p) {
  p.console().cls();
  p.console().print_line("keys ready");
  for (;;) {
    const std::string key = co_await p.console().wait_key();
    if (key == "q") break;
    p.console().print_line("KEY " + hex(key));
  }
  p.console().print_line("keys done");
}

// F10 armed, then a long wait that only the trap ends; then the keys typed
// meanwhile, to show that F10 never reached the key stream.
Task<> f10(zeq::Platform& p) {
  p.console().cls();
  p.console().arm_f10();
  p.console().print_line("armed");
  while (!p.console().f10_pending()) co_await p.sound().delay(3600);
  p.console().print_line("F10!");
  std::string typed;
  for (std::string key; !(key = p.console().poll_key()).empty();) typed += " " + hex(key);
  p.console().print_line("TYPED" + typed + " END");
}

// Fills the window, then one 80-character line per key: the tests count
// the bytes one new bottom line costs.
Task<> scroll(zeq::Platform& p) {
  p.console().cls();
  p.console().locate(25, 1);
  p.console().print("status line of the scroll probe");
  p.console().locate(1, 1);
  for (int n = 1; n <= 24; ++n) p.console().print_line("fill " + std::to_string(n));
  p.console().print("scroll ready");
  for (int n = 1;; ++n) {
    co_await p.console().wait_key();
    std::string line = "line " + std::to_string(n) + " ";
    for (char c = 'a'; line.size() < 80; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) line += c;
    // An 80-character text after a held wrap starts the next row: one
    // scroll per line and no empty row between them.
    p.console().print(line);
  }
}

// 200 numbered lines with no wait in between, then a stretch busy outside
// the platform (blocked until a signal), then a key wait.
Task<> busy(zeq::Platform& p) {
  p.console().cls();
  for (int n = 1; n <= 200; ++n) p.console().print_line("busy " + std::to_string(n));
  ::pause();
  co_await wait_forever(p);
}

// Runs `action`, then says "LABEL ok" or "LABEL error CODE".
Task<> attempt(zeq::Platform& p, std::string label, std::function<Task<>()> action) {
  std::optional<int> failed;
  try {
    co_await action();
  } catch (const zeq::Error& error) {
    failed = error.code();
  }
  p.console().print_line(failed ? label + " error " + std::to_string(*failed) : label + " ok");
}

// The device names of the channel layer, each attempt reported on its own
// line as "LABEL ok" or "LABEL error CODE".
Task<> devices(zeq::Platform& p) {
  p.console().cls();
  using zeq::FileMode;
  co_await attempt(p, "scrn", [&]() -> Task<> {
    co_await p.channels().open(5, "scrn:", FileMode::append);
    co_await p.channels().write(5, "via SCRN:");
    co_await p.channels().write_line_end(5);
    p.channels().close(5);
  });
  co_await attempt(p, "scrn-read", [&] { return p.channels().open(5, "SCRN:", FileMode::read); });
  co_await attempt(p, "kybd-append",
                   [&] { return p.channels().open(6, "KYBD:", FileMode::append); });
  co_await attempt(p, "null", [&]() -> Task<> {
    co_await p.channels().open(7, "NULL:", FileMode::append);
    co_await p.channels().write(7, "gone");
    p.channels().close(7);
  });
  co_await attempt(p, "twice", [&]() -> Task<> {
    co_await p.channels().open(8, "NULL:", FileMode::append);
    co_await p.channels().open(8, "NULL:", FileMode::append);
  });
  co_await attempt(p, "not-open", [&] { return p.channels().write(9, "x"); });
  co_await attempt(p, "channel-0", [&] { return p.channels().open(0, "NULL:", FileMode::append); });
  std::optional<int> failed;
  try {
    co_await p.channels().open(10, "KYBD:", FileMode::read);
    const std::optional<std::string> item = co_await p.channels().read_item(10);
    p.console().print_line("item [" + item.value_or("") + "]");
  } catch (const zeq::Error& error) {
    failed = error.code();
  }
  p.console().print_line(failed ? "kybd error " + std::to_string(*failed) : "kybd ok");
  p.console().print_line("devices done");
  co_await p.console().wait_key();
}

// Three notes of 10 ticks, then program end, which must let them play out.
Task<> tones(zeq::Platform& p) {
  p.console().cls();
  for (double frequency : {440.0, 660.0, 880.0}) co_await p.sound().tone(frequency, 10);
  p.console().print_line("queued");
}

// One await of each kind, with F10 armed: "awaiting KIND", then what the
// await returned, or nothing when Break ended the sequence there. The tone
// queue is filled with hour-long notes first where a note must wait.
Task<> fill_tone_queue(zeq::Platform& p) {
  for (std::size_t n = 0; n < zeq::tone_queue_size; ++n) co_await p.sound().tone(440, 65535);
}

Task<int> await_one(zeq::Platform& p, std::string kind) {
  p.console().cls();
  p.console().arm_f10();
  if (kind == "note" || kind == "end") co_await fill_tone_queue(p);
  if (kind == "item") co_await p.channels().open(1, "KYBD:", zeq::FileMode::read);
  p.console().print_line("awaiting " + kind);
  std::string got;
  if (kind == "key") {
    const std::string key = co_await p.console().wait_key();
    got = hex(key);
  } else if (kind == "line") {
    got = co_await p.console().enter_line("> ");
  } else if (kind == "item") {
    const std::optional<std::string> item = co_await p.channels().read_item(1);
    got = item.value_or("none");
  } else if (kind == "delay") {
    co_await p.sound().delay(3600);
  } else if (kind == "note") {
    co_await p.sound().tone(880, 10);
  } else if (kind == "end") {
    co_return co_await p.end(3);
  }
  p.console().print_line("returned " + kind + " [" + got + "] F10 " +
                         (p.console().f10_pending() ? "pending" : "not"));
  co_await wait_forever(p);
  co_return 0;
}

// The probe as the foreground job of a little job-control parent, so that a
// stop signal really stops it (the kernel ignores one in an orphaned process
// group, such as a session leader's own). The parent waits for it and exits
// with its status.
int run_as_job(const char* self) {
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(0, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ::execl(self, self, "wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(child, child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Task<> waiting(zeq::Platform& p) {
  p.console().cls();
  p.console().print("waiting pid " + std::to_string(::getpid()));
  co_await wait_forever(p);
}

Task<int> count_keys(zeq::Platform& p) {
  int keys = 0;
  for (;; ++keys) co_await p.console().wait_key();
  co_return keys;
}

// Enters the loop again from inside the sequence, which the loop refuses.
Task<int> reenter(zeq::Platform& p) {
  p.console().cls();
  p.console().print_line("entering again on a key");
  co_await p.console().wait_key();
  co_return p.run(count_keys(p));
}

// The mode's sequence; its status is 0 when it ends by itself.
Task<int> probe(zeq::Platform& p, std::string mode) {
  if (mode == "glyphs") {
    co_await glyphs(p);
  } else if (mode == "controls") {
    co_await controls(p);
  } else if (mode == "echo" || mode == "echo-low") {
    co_await echo(p, mode == "echo-low");
  } else if (mode == "keys") {
    co_await keys(p);
  } else if (mode == "f10") {
    co_await f10(p);
  } else if (mode == "scroll") {
    co_await scroll(p);
  } else if (mode == "busy") {
    co_await busy(p);
  } else if (mode == "devices") {
    co_await devices(p);
  } else if (mode == "tones") {
    co_await tones(p);
  } else if (mode == "wait") {
    co_await waiting(p);
  } else if (mode == "reenter") {
    co_return co_await reenter(p);
  } else if (mode.starts_with("await-")) {
    co_return co_await await_one(p, mode.substr(6));
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "job") return run_as_job(argv[0]);
  static constexpr std::string_view modes[] = {
      "glyphs",     "controls",   "echo",        "echo-low",   "keys",      "f10",
      "scroll",     "busy",       "devices",     "tones",      "wait",      "await-key",
      "await-line", "await-item", "await-delay", "await-note", "await-end", "reenter"};
  if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes)) {
    std::fprintf(stderr, "console_probe: unknown mode \"%s\"\n", mode.c_str());
    return 2;
  }
  auto platform = zeq::Platform::start();
  if (!platform) return 1;
  return platform->run(probe(*platform, mode));
}
