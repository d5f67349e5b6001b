// Headless Chromium over its DevTools pipe, and the page server's HTTP client.
#include "browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "feed_peer.h"

namespace zeq::e2e {

namespace {

using Clock = std::chrono::steady_clock;
using test::JsonReader;
using test::JsonValue;

// `text` as a JSON string (the tests' own texts: ASCII).
std::string json_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Each character adds six bits, and a byte goes out as soon as eight are there. For "TWFu", T (19)
// and W (22) make 12 bits with the value 1238; shifted right by the 4 left over, that is 77, the
// letter M.
std::string base64_decode(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      continue;  // padding and line ends
    // Bits already written out are never cleared: they move up and fall off the unsigned value,
    // and the 0xFF mask below keeps them out of the next byte.
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string Browser::program() {
  for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

Browser::Browser(int width, int height) {
  const std::string path = program();
  if (path.empty()) throw std::runtime_error("chromium is not installed");
  int in[2], out[2];  // in: the test writes, chromium reads; out: the reverse
  // Close-on-exec keeps these four descriptors out of chromium, which gets just the copies made as
  // 3 and 4 in the child.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2");
  }
  std::vector<std::string> args = {
      path,
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + (dir_ / "profile"),
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-domain-reliability",
      "--disable-breakpad",
      "--hide-scrollbars",
      "--mute-audio",
      "--password-store=basic",
      "--use-mock-keychain",
      // Nothing leaves the machine: names are not looked up, and whatever is
      // not the loopback address (which never goes through a proxy) goes to
      // a closed port.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--proxy-server=http://127.0.0.1:9",
      "about:blank",
  };
  // Chromium refuses to start as root with its sandbox on. The option goes in at index 1 because
  // args[0] has to stay the program's path for execv.
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  const std::string log_path = dir_ / "chromium.log";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // The child leads a process group of its own, so that the destructor's kill(-pid_) reaches
  // chromium's helpers but not the test itself.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // Its descriptors 3 and 4 are the pipe's ends (dup2 clears close-on-exec).
    const int reads = ::fcntl(in[0], F_DUPFD_CLOEXEC, 10);
    // Both ends are first copied to 10 or above, since they may themselves be 3 or 4. If in[0]
    // were 3, a direct dup2(3, 3) would do nothing and leave close-on-exec set, and another end
    // sitting at 3 or 4 could be overwritten before it was copied.
    const int writes = ::fcntl(out[1], F_DUPFD_CLOEXEC, 10);
    ::dup2(reads, 3);
    ::dup2(writes, 4);
    // argv points into the strings of args, so args must not change from here to execv.
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // As the child's ends are closed here, from_ reports end of file once no chromium process holds
  // the writing end, and next() then gives up at once instead of waiting out its time.
  to_ = in[1];
  from_ = out[0];
  ::fcntl(from_, F_SETFL, O_NONBLOCK);
  if (!call("Browser.getVersion", "{}", true, 30s)) {
    throw std::runtime_error("chromium does not answer on its pipe:\n" + log());
  }
}

// Asks chromium to close while the pipe is still open, giving it 2 s to answer and 5 s more to
// exit, looked at every 50 ms; after that the whole group is killed and the child reaped by a
// blocking wait.
Browser::~Browser() {
  if (pid_ > 0) {
    call("Browser.close", "{}", true, 2s);
    const auto deadline = Clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::poll(nullptr, 0, 50);
    }
    // Its helpers (renderer, zygote) go with it.
    ::kill(-pid_, SIGKILL);
  }
  if (to_ >= 0) ::close(to_);
  if (from_ >= 0) ::close(from_);
}

// Gives an empty text when the log cannot be read, so that the constructor can put it in its error
// message without a second exception taking over.
std::string Browser::log() const {
  try {
    return read_file(dir_ / "chromium.log");
  } catch (...) {
    return {};
  }
}

// A zero byte ends each message on the DevTools pipe, in both directions. One write may take just
// part of a long message, hence the loop.
bool Browser::send(const std::string& message) {
  std::string bytes = message;
  bytes += '\0';
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(to_, rest.data(), rest.size());
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns the next whole message, or nothing when the time is up or the pipe has ended. One read
// may bring several messages or a part of one: of "A\0B\0C", A is returned now, B by the next call
// without reading, and C stays in pending_ until its zero byte comes.
std::optional<JsonValue> Browser::next(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto end = pending_.find('\0'); end != std::string::npos) {
      const std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (auto value = JsonReader::read(message)) return value;
      continue;
    }
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    pollfd p{from_, POLLIN, 0};
    // A wait that is over still takes what has arrived.
    if (::poll(&p, 1, static_cast<int>(std::max<Millis::rep>(left.count(), 0))) <= 0) {
      // With time left, an interrupted poll or one that ended a fraction early just goes round
      // again.
      if (left.count() <= 0) return std::nullopt;
      continue;
    }
    char bytes[65536];
    const ssize_t n = ::read(from_, bytes, sizeof bytes);
    // End of file is final, while a failed read (from_ does not block) falls through to another
    // wait.
    if (n == 0) return std::nullopt;
    if (n > 0) pending_.append(bytes, static_cast<std::size_t>(n));
  }
}

void Browser::note_event(const JsonValue& event) {
  const std::string& method = event["method"].string;
  const JsonValue& params = event["params"];
  if (method == "Runtime.exceptionThrown") {
    page_errors_.push_back("exception: " + params["exceptionDetails"]["text"].string + " " +
                           params["exceptionDetails"]["exception"]["description"].string);
  } else if (method == "Log.entryAdded" && params["entry"]["level"].string == "error") {
    page_errors_.push_back("log: " + params["entry"]["text"].string + " (" +
                           params["entry"]["url"].string + ")");
  } else if (method == "Runtime.consoleAPICalled" && params["type"].string == "error") {
    page_errors_.push_back("console.error");
  }
}

// Takes in what has already arrived without waiting. Messages with a numeric id are late answers
// to calls that timed out and are dropped. The list is not emptied, so a second call gives the
// earlier errors again.
std::vector<std::string> Browser::page_errors() {
  while (std::optional<JsonValue> event = next(0ms)) {
    if ((*event)["id"].kind != JsonValue::Kind::number) note_event(*event);
  }
  return page_errors_;
}

// Sends one command and reads until the answer with its id comes, noting events met on the way. An
// error answer is returned as a value too: an empty result means that no answer came, not that
// chromium refused the command.
std::optional<JsonValue> Browser::call(std::string_view method, std::string_view params,
                                       bool to_browser, Millis timeout) {
  const int id = next_id_++;
  // params goes in as it stands, so the caller must pass valid JSON and quote any text in it.
  std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + json_quoted(method) +
                        ",\"params\":" + std::string(params);
  if (!to_browser && !session_.empty()) message += ",\"sessionId\":" + json_quoted(session_);
  message += "}";
  if (!send(message)) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each wait gets just what is left of the one deadline, so a steady stream of events cannot
    // prolong the call.
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<JsonValue> reply = next(left);
    if (!reply) return std::nullopt;
    if ((*reply)["id"].kind != JsonValue::Kind::number) {
      note_event(*reply);
      continue;
    }
    if (static_cast<int>((*reply)["id"].number) != id) continue;  // a call given up on
    if (!(*reply)["error"].is_null()) return (*reply)["error"];
    return (*reply)["result"];
  }
}

bool Browser::open(const std::string& url, Millis timeout) {
  const std::optional<JsonValue> target =
      call("Target.createTarget", "{\"url\":\"about:blank\"}", true);
  if (!target || (*target)["targetId"].string.empty()) return false;
  const std::optional<JsonValue> attached = call(
      "Target.attachToTarget",
      "{\"targetId\":" + json_quoted((*target)["targetId"].string) + ",\"flatten\":true}", true);
  if (!attached || (*attached)["sessionId"].string.empty()) return false;
  // Set before the calls below, because call() adds it to address the page; with "flatten" the
  // page's messages share the browser's pipe. Log and Runtime are enabled before navigating so
  // that errors during loading are reported.
  session_ = (*attached)["sessionId"].string;
  if (!call("Page.enable") || !call("Runtime.enable") || !call("Log.enable")) return false;
  if (!call("Page.navigate", "{\"url\":" + json_quoted(url) + "}")) return false;
  return wait_for("document.readyState === 'complete' && location.href === " + json_quoted(url),
                  timeout);
}

// The page turns the value into JSON, so that one string carries any type: 1+1 gives "2", and 'a'
// arrives quoted and is returned as a. An exception or an undefined value gives nothing.
std::optional<std::string> Browser::evaluate(const std::string& expression, Millis timeout) {
  const std::optional<JsonValue> result =
      call("Runtime.evaluate",
           "{\"expression\":" + json_quoted("JSON.stringify((" + expression + "))") +
               ",\"returnByValue\":true}",
           false, timeout);
  if (!result || !(*result)["exceptionDetails"].is_null()) return std::nullopt;
  const JsonValue& value = (*result)["result"]["value"];
  if (value.kind != JsonValue::Kind::string) return std::nullopt;
  // A string's JSON is taken back to its text; anything else stays JSON.
  if (std::optional<JsonValue> inner = JsonReader::read(value.string);
      inner && inner->kind == JsonValue::Kind::string) {
    return inner->string;
  }
  return value.string;
}

// The expression is tried at least once, even with no time given. One that throws counts as not
// yet true, and as a try may take 5 s, the wait can outlast its timeout.
bool Browser::wait_for(const std::string& expression, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (evaluate("!!(" + expression + ")", 5s) == "true") return true;
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 100);
  }
}

bool Browser::screenshot(const std::string& path) {
  const std::optional<JsonValue> shot = call("Page.captureScreenshot", "{\"format\":\"png\"}");
  if (!shot || (*shot)["data"].string.empty()) return false;
  write_file(path, base64_decode((*shot)["data"].string));
  return true;
}

std::string HttpReply::header(std::string_view name) const {
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string_view line(headers.data() + at, end - at);
    const auto colon = line.find(':');
    // The colon must stand right at the name's length, so "Content" does not match "Content-Type".
    // Case is ignored, as HTTP asks, and the first match wins.
    if (colon != std::string_view::npos && colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    // For a last line without a line end this goes past the size, which ends the loop.
    at = end + 2;
  }
  return {};
}

HttpReply http_exchange(int port, std::string_view request, Millis timeout) {
  HttpReply reply;
  std::optional<Client> connected;
  try {
    connected.emplace(port);
  } catch (const std::runtime_error&) {
    return reply;  // refused: nothing listens, or the server is full
  }
  Client& client = *connected;
  client.send_later(std::string(request));
  const auto deadline = Clock::now() + timeout;
  // Content-Length is not looked at: the body is whatever came before read_some() returned false
  // or the time ran out.
  while (Clock::now() < deadline && client.read_some(50ms)) {
  }
  const std::string& got = client.received();
  const auto end = got.find("\r\n\r\n");
  if (!got.starts_with("HTTP/1.") || end == std::string::npos) return reply;
  // "HTTP/1.1 " is nine characters, so "HTTP/1.1 404 Not Found" gives 404, atoi stopping at the
  // space. The checks above guarantee that the text reaches this far.
  reply.status = std::atoi(got.c_str() + 9);
  const auto first = got.find("\r\n");
  reply.headers = got.substr(first + 2, end - first - 2);
  reply.body = got.substr(end + 4);
  return reply;
}

// "Connection: close" asks the server to hang up after its reply, as http_exchange() does not work
// out for itself where a body ends.
HttpReply http_get(int port, std::string_view path, std::string_view method) {
  return http_exchange(port, std::string(method) + " " + std::string(path) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace zeq::e2e
