// The band-map page's server on libmicrohttpd, driven from the program's
// loop: MHD_USE_EPOLL without an internal thread, so the library does its
// work only inside MHD_run, which the loop calls when the library's epoll
// descriptor is ready or its time-out is due. MHD_ALLOW_SUSPEND_RESUME lets
// an event stream with nothing to send be suspended (a content reader that
// returned 0 instead would have the loop spin); a new frame resumes it and
// makes the source due at once, so the loop runs the library to send it
// (in external polling the library has no wake-up of its own for that).
// The callbacks never wait.
#include "web_server.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <microhttpd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "net.h"
#include "text.h"
#include "wait_report.h"
#include "web_files.h"

namespace zeq {

namespace {

// The library's memory for one connection: the request as it is read (its
// line and headers, which answer() holds to web_request_limit; a longer
// request is refused by the library itself once it fills this) and the
// response's bytes on their way out.
constexpr std::size_t connection_memory = 32 * 1024;
// A small kernel send buffer keeps what waits for a stream that stops
// reading near the stream's own bound, so such a client is found out soon.
constexpr int send_buffer = 16 * 1024;
// How much a stream's content reader is asked for at a time.
constexpr std::size_t stream_block = 4 * 1024;

constexpr const char* security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The headers every response carries: nothing it holds may run as script
// or be taken for another type, nothing is fetched from elsewhere, it is
// framed by no other site, and no browser keeps a copy of what changes.
void add_common_headers(MHD_Response* response, const char* type, bool changing) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, "Content-Security-Policy", security_policy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL,
                          changing ? "no-store" : "no-cache");
}

MHD_Response* file_response(std::string_view bytes, const char* type) {
  MHD_Response* response = MHD_create_response_from_buffer(
      bytes.size(), const_cast<char*>(bytes.data()), MHD_RESPMEM_PERSISTENT);
  if (response != nullptr) add_common_headers(response, type, false);
  return response;
}

// Queues a response made for this request alone, of `text`, and lets it go.
MHD_Result answer_text(MHD_Connection* connection, unsigned status, std::string_view text,
                       const char* type, const char* extra_name = nullptr,
                       const char* extra_value = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  add_common_headers(response, type, true);
  if (extra_name != nullptr) MHD_add_response_header(response, extra_name, extra_value);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// The bytes of the request line and headers, as the client sent them
// (give or take the blanks around each value).
struct RequestSize {
  std::size_t bytes = 0;
};
MHD_Result count_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* size = static_cast<RequestSize*>(cls);
  size->bytes += std::strlen(key) + (value != nullptr ? std::strlen(value) : 0) + 4;
  return MHD_YES;
}

}  // namespace

// libmicrohttpd's callbacks, with the C signatures it wants.
struct WebCallbacks {
  static MHD_Result accept_policy(void* cls, const sockaddr*, socklen_t) {
    const auto* server = static_cast<WebServer*>(cls);
    // A connection is one of the others until its request makes it a stream.
    // (A stream whose connection has just closed may still be counted.)
    const std::size_t streams = server->streams_.size();
    const std::size_t others =
        server->connections_ > streams ? server->connections_ - streams : 0;
    return others >= web_max_others ? MHD_NO : MHD_YES;
  }

  static void connection_notice(void* cls, MHD_Connection* connection, void**,
                                MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<WebServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      ++server->connections_;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) {
        ::setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
      }
    } else if (server->connections_ > 0) {
      --server->connections_;
    }
  }

  static MHD_Result answer(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char*,
                           std::size_t* upload_size, void** request) {
    auto* server = static_cast<WebServer*>(cls);
    // Only the first call of a request is answered; a body that follows
    // (a POST's) is refused by then and never read into anything.
    if (*request != nullptr) {
      *upload_size = 0;
      return MHD_YES;
    }
    *request = server;
    RequestSize size{std::strlen(method) + std::strlen(url) + std::strlen(version) + 4};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, count_header, &size);
    if (size.bytes > web_request_limit) {
      return answer_text(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                         "The request is too large.\n", "text/plain; charset=utf-8");
    }
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    switch (web_route(method, url)) {
      case WebRoute::page:
        return MHD_queue_response(connection, MHD_HTTP_OK, server->page_);
      case WebRoute::script:
        return MHD_queue_response(connection, MHD_HTTP_OK, server->script_);
      case WebRoute::style:
        return MHD_queue_response(connection, MHD_HTTP_OK, server->style_);
      case WebRoute::spots:
        return answer_text(connection, MHD_HTTP_OK, server->backlog_.json_array(),
                           "application/json");
      case WebRoute::events:
        return server->answer_events(connection, head) ? MHD_YES : MHD_NO;
      case WebRoute::not_found:
        return answer_text(connection, MHD_HTTP_NOT_FOUND, "Not found.\n",
                           "text/plain; charset=utf-8");
      case WebRoute::bad_method:
        return answer_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                           "Only GET and HEAD are answered here.\n", "text/plain; charset=utf-8",
                           MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    }
    return MHD_NO;
  }

  static ssize_t stream_read(void* cls, std::uint64_t, char* buffer, std::size_t max) {
    auto* stream = static_cast<WebServer::Stream*>(cls);
    if (stream->closing || stream->queue.dropped()) return MHD_CONTENT_READER_END_WITH_ERROR;
    const std::size_t n = stream->queue.take(buffer, max);
    if (n > 0) return static_cast<ssize_t>(n);
    // Nothing to send: the stream leaves the library's wait until a frame
    // wakes it (WebServer::wake).
    MHD_suspend_connection(stream->connection);
    stream->suspended = true;
    return 0;
  }

  static void stream_ended(void* cls) {
    auto* stream = static_cast<WebServer::Stream*>(cls);
    std::list<WebServer::Stream>& streams = stream->server->streams_;
    for (auto i = streams.begin(); i != streams.end(); ++i) {
      if (&*i == stream) {
        streams.erase(i);
        return;
      }
    }
  }
};

WebServer::WebServer() : run_(wall_ms()), state_since_(run_) {}

bool WebServer::from_environment(std::unique_ptr<WebServer>& server, bool wait) {
  server.reset();
  const char* value = std::getenv("ZEQ_WEB");
  if (value == nullptr || *value == '\0') return true;
  const std::variant<FeedAddress, std::string> parsed = parse_feed_address(value);
  std::string why;
  if (const auto* reason = std::get_if<std::string>(&parsed)) {
    why = *reason;
  } else {
    bool lasting = true;
    server = listen(std::get<FeedAddress>(parsed), why, &lasting);
    if (server) return true;
    if (wait && !lasting) {
      server.reset(new WebServer());
      server->wait_ =
          Wait{std::get<FeedAddress>(parsed), value, 0, Clock::now() + retry_pause(0), why};
      return true;
    }
  }
  std::fprintf(stderr, "%s: ZEQ_WEB=%s: %s\n", shown_value(program_invocation_short_name).c_str(),
               shown_value(value).c_str(), shown_value(why).c_str());
  return false;
}

std::unique_ptr<WebServer> WebServer::listen(const FeedAddress& address, std::string& why,
                                             bool* lasting) {
  const int fd =
      listen_tcp(address, static_cast<int>(web_max_streams + web_max_others), why, lasting);
  if (fd < 0) return nullptr;
  std::unique_ptr<WebServer> server(new WebServer());
  if (!server->start(fd, why)) {
    if (lasting) *lasting = true;
    return nullptr;
  }
  return server;
}

namespace {

// The line of a server that cannot listen yet; the value and the host it
// names are shown escaped, as at a refusal.
std::string wait_line(std::string_view setting, std::string_view why,
                      std::chrono::seconds next_try) {
  return shown_value(program_invocation_short_name) + ": ZEQ_WEB=" + shown_value(setting) + ": " +
         shown_value(why) + "; the monitor goes on without the band map, next try in " +
         std::to_string(next_try.count()) + " s";
}

}  // namespace

void WebServer::set_teller(std::function<void(std::string_view)> tell) {
  tell_ = std::move(tell);
  if (wait_ && tell_) tell_(wait_line(wait_->setting, wait_->told, retry_pause(wait_->tries)));
}

void WebServer::try_listen(Clock::time_point now) {
  Wait& wait = *wait_;
  std::string why;
  const int fd = listen_tcp(wait.address, static_cast<int>(web_max_streams + web_max_others), why);
  if (fd < 0 || !start(fd, why)) {
    ++wait.tries;
    wait.next_try = now + retry_pause(wait.tries);
    // A reason told already is not told again at each try.
    if (why != wait.told) {
      wait.told = why;
      if (tell_) tell_(wait_line(wait.setting, why, retry_pause(wait.tries)));
    }
    return;
  }
  if (tell_) {
    tell_(shown_value(program_invocation_short_name) + ": ZEQ_WEB=" + shown_value(wait.setting) +
          ": the band map listens on " + numeric_address_text(wait.address));
  }
  wait_.reset();
}

bool WebServer::start(int listener, std::string& why) {
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, &WebCallbacks::accept_policy, this,
      &WebCallbacks::answer, this, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listener),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(web_max_streams + web_max_others),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, connection_memory, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(web_idle_time.count()), MHD_OPTION_NOTIFY_CONNECTION,
      &WebCallbacks::connection_notice, this, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    ::close(listener);
    why = "cannot start the page's server";
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  page_ = file_response(web_files::page, "text/html; charset=utf-8");
  script_ = file_response(web_files::script, "text/javascript; charset=utf-8");
  style_ = file_response(web_files::style, "text/css; charset=utf-8");
  if (info == nullptr || page_ == nullptr || script_ == nullptr || style_ == nullptr) {
    why = "cannot start the page's server";
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    return false;
  }
  epoll_fd_ = info->epoll_fd;
  return true;
}

WebServer::~WebServer() {
  if (daemon_ != nullptr) {
    // A suspended connection may not outlive the daemon: each is woken to
    // end, and the library closes them all.
    for (Stream& stream : streams_) {
      stream.closing = true;
      wake(stream);
    }
    MHD_run(daemon_);
    MHD_stop_daemon(daemon_);
  }
  for (MHD_Response* response : {page_, script_, style_}) {
    if (response != nullptr) MHD_destroy_response(response);
  }
}

bool WebServer::answer_events(MHD_Connection* connection, bool head) {
  if (head) {
    return answer_text(connection, MHD_HTTP_OK, "", "text/event-stream") == MHD_YES;
  }
  if (streams_.size() >= web_max_streams) {
    return answer_text(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                       "This monitor has 32 pages open already; try again later.\n",
                       "text/plain; charset=utf-8", MHD_HTTP_HEADER_RETRY_AFTER, "30") == MHD_YES;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  Stream& stream =
      streams_.emplace_back(Stream{this, connection, info ? info->connect_fd : -1, {}});
  stream.queue.push(event_stream_start);
  stream.queue.push(status_frame());
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, stream_block, &WebCallbacks::stream_read,
                                        &stream, &WebCallbacks::stream_ended);
  if (response == nullptr) {
    streams_.pop_back();
    return false;
  }
  add_common_headers(response, "text/event-stream", true);
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);  // the stream ends when the library lets it go
  MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                            static_cast<unsigned>(web_stream_idle_time.count()));
  return queued == MHD_YES;
}

std::string WebServer::status_frame() const {
  return event_frame("status", status_json(state_, state_words_, state_since_, wall_ms()));
}

void WebServer::show_spot(const WebSpot& spot) {
  std::string json = spot_json(spot, run_, next_spot_++, wall_ms());
  send_all(event_frame("spot", json));
  backlog_.add(std::move(json));
}

void WebServer::link_state(PageLinkState state, std::string_view words) {
  state_ = state;
  state_words_ = std::string(words);
  state_since_ = wall_ms();
  send_all(status_frame());
}

void WebServer::send_all(std::string_view frame) {
  for (Stream& stream : streams_) {
    if (stream.queue.dropped()) continue;
    if (!stream.queue.push(frame)) {
      // Its client stopped reading: the library closes it as soon as it
      // has been quiet a second, or at once when it is suspended.
      MHD_set_connection_option(stream.connection, MHD_CONNECTION_OPTION_TIMEOUT, 1u);
    }
    wake(stream);
  }
}

void WebServer::wake(Stream& stream) {
  if (!stream.suspended) return;
  stream.suspended = false;
  MHD_resume_connection(stream.connection);
  // Without a thread of its own the library has no wake-up of its own for
  // a resumed connection (its inter-thread channel is left out in external
  // polling): the loop runs it at once instead.
  run_due_ = true;
}

std::optional<Clock::time_point> WebServer::deadline(bool) const {
  if (wait_) return wait_->next_try;
  if (run_due_) return Clock::now();
  std::optional<Clock::time_point> due;
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (MHD_get_timeout(daemon_, &ms) == MHD_YES) {
    due = Clock::now() + std::chrono::milliseconds(ms);
  }
  if (!streams_.empty() && (!due || next_heartbeat_ < *due)) due = next_heartbeat_;
  return due;
}

void WebServer::poll_fds(bool, std::vector<pollfd>& into) const {
  into.push_back({daemon_ ? epoll_fd_ : -1, POLLIN, 0});
  watched_.clear();
  for (const Stream& stream : streams_) {
    if (!stream.suspended || stream.closing || stream.fd < 0) continue;
    watched_.push_back(const_cast<Stream*>(&stream));
    into.push_back({stream.fd, POLLRDHUP, 0});
  }
}

void WebServer::on_ready(std::span<const pollfd> ready, Clock::time_point now) {
  // Streams end only inside MHD_run, so those listed are all still there.
  for (std::size_t i = 1; i < ready.size() && i - 1 < watched_.size(); ++i) {
    if (ready[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
      Stream& stream = *watched_[i - 1];
      stream.closing = true;
      wake(stream);
    }
  }
  watched_.clear();
  on_ready(ready.empty() ? short{0} : ready.front().revents, now);
}

void WebServer::on_ready(short, Clock::time_point now) {
  if (wait_) {
    if (now >= wait_->next_try) try_listen(now);
    return;
  }
  if (!streams_.empty() && now >= next_heartbeat_) {
    send_all(event_heartbeat);
    next_heartbeat_ = now + web_heartbeat;
  } else if (streams_.empty()) {
    next_heartbeat_ = now + web_heartbeat;
  }
  run_due_ = false;
  MHD_run(daemon_);
}

}  // namespace zeq
