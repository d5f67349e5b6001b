// Debian's headless Chromium driven over the DevTools protocol, for the
// tests of the band-map page, and a plain HTTP client of the page's server.
//
// The browser is started with --remote-debugging-pipe: the test writes
// NUL-ended JSON commands to its descriptor 3 and reads the replies and
// events from its descriptor 4. It runs with a profile of its own in a
// scratch directory, the sandbox off when the test runs as root, and every
// address but the loopback one sent to a closed port, so it fetches nothing
// from anywhere but the monitor under test.
//
//   if (!Browser::available()) GTEST_SKIP() << "chromium is not installed";
//   Browser browser;
//   ASSERT_TRUE(browser.open("http://127.0.0.1:" + std::to_string(run.web_port) + "/"));
//   ASSERT_TRUE(browser.wait_for("document.querySelectorAll('.spot').length == 3"));
//   std::string calls = browser.evaluate("JSON.stringify(...)").value_or("");
//   browser.screenshot(build_path("band-map.png"));
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "json_value.h"

namespace zeq::e2e {

class Browser {
 public:
  // The path of Debian's chromium, or empty when it is not installed.
  static std::string program();
  static bool available() { return !program().empty(); }

  // Starts chromium with a window (viewport) of `width` x `height`. Throws
  // std::runtime_error when it cannot be started or does not answer.
  explicit Browser(int width = 1280, int height = 800);
  // Closes the browser (Browser.close, then SIGKILL after 5 s) and reaps it.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens a tab on `url` and attaches to it; false when that fails or the
  // page has not loaded within `timeout`.
  bool open(const std::string& url, Millis timeout = 20s);
  // The value of `expression` in the page, as JSON.stringify gives it (a
  // string comes back as its text); nothing when it throws or there is no
  // answer.
  std::optional<std::string> evaluate(const std::string& expression, Millis timeout = 10s);
  // Waits until `expression` is true in the page, asking every 100 ms;
  // false on time-out.
  bool wait_for(const std::string& expression, Millis timeout = 20s);
  // The page as a PNG in `path`; false when it cannot be made.
  bool screenshot(const std::string& path);
  // Sends a command (to the tab once open() has attached, unless
  // `to_browser`) and waits for its reply; nothing on time-out. A reply
  // with an error gives its "error" member.
  std::optional<test::JsonValue> call(std::string_view method, std::string_view params = "{}",
                                      bool to_browser = false, Millis timeout = 10s);
  // What chromium wrote on standard error, for a failure's message.
  std::string log() const;
  // The page's faults so far, one line each: script exceptions, and console
  // and log entries of level "error" (a violation of the page's
  // Content-Security-Policy is one). Reads what has arrived first.
  std::vector<std::string> page_errors();

 private:
  bool send(const std::string& message);
  // The next message; nothing on time-out or end.
  std::optional<test::JsonValue> next(Millis timeout);
  // Keeps what an event says of a fault of the page.
  void note_event(const test::JsonValue& event);

  TempDir dir_;
  pid_t pid_ = -1;
  int to_ = -1;    // its descriptor 3
  int from_ = -1;  // its descriptor 4
  std::string pending_;
  int next_id_ = 1;
  std::string session_;
  std::vector<std::string> page_errors_;
};

// A reply of the page's server: its status code (0 when none came), its
// header lines as sent, and its body.
struct HttpReply {
  int status = 0;
  std::string headers;
  std::string body;
  // The value of header `name` (any case), empty when there is none.
  std::string header(std::string_view name) const;
};

// Sends `request` (bytes as they stand) to 127.0.0.1:`port` and reads until
// the server closes or `timeout` passes; status 0 when the connection is
// refused or no reply came.
HttpReply http_exchange(int port, std::string_view request, Millis timeout = 10s);
// GET `path` with HTTP/1.1, Connection: close.
HttpReply http_get(int port, std::string_view path, std::string_view method = "GET");

}  // namespace zeq::e2e
