// The band-map page's server: a small HTTP service on a local socket that
// gives a browser the page (its markup, script and style, built into the
// program), the backlog of the last spots as JSON, and an event stream of
// every spot as it is shown and of the TNC link's state. Listens where
// $ZEQ_WEB says. GNU libmicrohttpd does the HTTP, in its external epoll
// mode: its epoll descriptor is one source of the program's loop, its
// time-out that source's deadline, and it runs only when the loop says so;
// it has no thread. A stream that has nothing to send is suspended, so a
// quiet station costs nothing; every queue is bounded, and nothing a
// browser sends changes what the monitor does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "feed_client.h"
#include "web_data.h"

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_Response;

namespace zeq {

// How long a connection may stay silent (nothing read, nothing written)
// before it is closed; an event stream is kept moving by a heartbeat.
inline constexpr std::chrono::seconds web_idle_time{10};
inline constexpr std::chrono::seconds web_stream_idle_time{60};
inline constexpr std::chrono::seconds web_heartbeat{15};

class WebServer : public Source {
 public:
  // Reads $ZEQ_WEB ("PORT", "HOST:PORT", "[IPV6]:PORT", as $ZEQ_FEED):
  // unset or empty, no server (and no socket) and true; a valid setting, a
  // listening server in `server` and true; a bad setting or an address that
  // cannot be listened on, a line with the reason on standard error and false.
  // With `wait` (a monitor without a terminal, for which the page is an
  // optional part), an address that cannot be listened on for a reason of
  // the machine's (a port in use, no permission) gives a server that is not
  // listening yet, and true: it tries again after each of the link's pauses
  // (1 s doubling to 30 s), tells why and when it listens (set_teller), and
  // keeps the spots for the page meanwhile.
  static bool from_environment(std::unique_ptr<WebServer>& server, bool wait = false);
  // Listens on `address`; nothing, with the reason in `why`, when it cannot
  // (`lasting`, when given, as listen_tcp says it).
  static std::unique_ptr<WebServer> listen(const FeedAddress& address, std::string& why,
                                           bool* lasting = nullptr);
  // Where a server that is not listening yet says so, and says when it
  // listens: `tell` gets one line each time (no line end). A wait that has
  // begun is told at once.
  void set_teller(std::function<void(std::string_view)> tell);
  // True once the server listens.
  bool listening() const { return daemon_ != nullptr; }
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // A spot the monitor has shown: kept in the backlog and sent to every
  // event stream. Never fails; a stream that cannot take it is dropped.
  void show_spot(const WebSpot& spot);
  // The TNC link's state changed: `words` is the line the monitor shows for
  // it. Sent to every event stream and given to each new one first.
  void link_state(PageLinkState state, std::string_view words);

  // The event streams open now, and the connections of any kind.
  std::size_t streams() const { return streams_.size(); }
  std::size_t connections() const { return connections_; }

  // Source: libmicrohttpd's epoll descriptor, its time-out and the
  // heartbeat; and the sockets of the suspended streams, which the library
  // does not watch, for a browser that goes away (a closed tab gives its
  // place back at once).
  int poll_fd(bool) const override { return epoll_fd_; }
  short poll_events() const override { return POLLIN; }
  void poll_fds(bool blocking, std::vector<pollfd>& into) const override;
  std::optional<Clock::time_point> deadline(bool) const override;
  void on_ready(short revents, Clock::time_point now) override;
  void on_ready(std::span<const pollfd> ready, Clock::time_point now) override;

 private:
  struct Stream {
    WebServer* server;
    MHD_Connection* connection;
    int fd;
    WebStreamQueue queue;
    bool suspended = false;
    bool closing = false;
  };
  WebServer();
  bool start(int listener, std::string& why);
  // A try to listen for a server that is not listening yet.
  void try_listen(Clock::time_point now);
  // Queues `frame` for every stream and wakes those that wait for it.
  void send_all(std::string_view frame);
  // Wakes a suspended stream so that it sends what waits, or ends.
  void wake(Stream& stream);
  std::string status_frame() const;
  // GET /events (HEAD: its headers alone): a new stream, or 503 when
  // web_max_streams are open. False when nothing could be queued.
  bool answer_events(MHD_Connection* connection, bool head);

  // libmicrohttpd's callbacks (web_server.cpp), which act on the server.
  friend struct WebCallbacks;

  MHD_Daemon* daemon_ = nullptr;
  int epoll_fd_ = -1;
  // The page's files, made once and queued for each request.
  MHD_Response* page_ = nullptr;
  MHD_Response* script_ = nullptr;
  MHD_Response* style_ = nullptr;
  std::list<Stream> streams_;
  std::size_t connections_ = 0;
  WebBacklog backlog_;
  // This run's number in the spots' ids (its start, in ms since 1970), and
  // the next spot's.
  std::int64_t run_ = 0;
  std::uint64_t next_spot_ = 0;
  PageLinkState state_ = PageLinkState::waiting;
  std::string state_words_ = "The monitor is starting";
  std::int64_t state_since_ = 0;
  Clock::time_point next_heartbeat_{};
  // A stream was resumed: the library must run before the next wait.
  bool run_due_ = false;
  // A server not listening yet: what it listens on once it can, the
  // setting's text, the tries so far, the next, the reason told last.
  struct Wait {
    FeedAddress address;
    std::string setting;
    int tries = 0;
    Clock::time_point next_try;
    std::string told;
  };
  std::optional<Wait> wait_;
  std::function<void(std::string_view)> tell_;
  // The suspended streams whose sockets poll_fds() listed, in its order.
  mutable std::vector<Stream*> watched_;
};

}  // namespace zeq
