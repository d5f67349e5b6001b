// The spot feed's sockets on Linux: one non-blocking listener, the clients'
// non-blocking connections, each read at most 4 KiB per wake-up and written
// only as far as the kernel takes at once. The protocol itself is the pure
// FeedClient; this file only moves its bytes.
#include "spot_feed.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "net.h"
#include "queued_writer.h"
#include "spot_report.h"
#include "text.h"
#include "watch_list.h"

namespace zeq {

namespace {

// A small kernel send buffer keeps the bytes held for a client that stops
// reading near the feed's own bound, so such a client is found out soon.
constexpr int client_send_buffer = 16 * 1024;
// Accepts per wake-up, so that a storm of connects cannot hold the monitor.
constexpr int accepts_per_wake = 32;
// How long the listener rests when the process is out of descriptors, so
// that a connect it cannot take does not wake the wait over and over.
constexpr std::chrono::seconds listener_rest{1};

}  // namespace

bool SpotFeed::from_environment(std::unique_ptr<SpotFeed>& feed, std::optional<Request>* later) {
  feed.reset();
  if (later) later->reset();
  const char* value = std::getenv("ZEQ_FEED");
  if (value == nullptr || *value == '\0') return true;
  const std::variant<FeedAddress, std::string> parsed = parse_feed_address(value);
  std::string why;
  bool lasting = true;
  if (const auto* reason = std::get_if<std::string>(&parsed)) {
    why = *reason;
  } else {
    const Request request{std::get<FeedAddress>(parsed),
                          value,
                          feed_login_time_setting(std::getenv("ZEQ_FEED_LOGIN")),
                          {}};
    feed = listen(request.address, why, request.login_time, &lasting);
    if (feed) return true;
    if (later && !lasting) {
      // Said by the monitor as it goes on without the feed.
      *later = request;
      (*later)->first_failure = why;
      return true;
    }
  }
  // The value, and the host it names in `why`, are shown escaped: they
  // cannot act on the terminal or make two lines of one.
  std::fprintf(stderr, "%s: ZEQ_FEED=%s: %s\n", shown_value(program_invocation_short_name).c_str(),
               shown_value(value).c_str(), shown_value(why).c_str());
  return false;
}

std::string SpotFeed::address_text(const FeedAddress& address) {
  return address.loopback ? "localhost:" + std::to_string(address.port)
                          : numeric_address_text(address);
}

std::unique_ptr<SpotFeed> SpotFeed::listen(const FeedAddress& address, std::string& why,
                                           std::chrono::seconds login_time, bool* lasting) {
  bool lasting_reason = true;
  std::vector<int> listeners;
  const int first = listen_tcp(address, static_cast<int>(max_clients), why, &lasting_reason);
  if (first >= 0) listeners.push_back(first);
  if (first >= 0 && address.loopback) {
    // "localhost" is both loopback addresses: a logger may take either.
    FeedAddress ipv6 = address;
    ipv6.host = "::1";
    ipv6.ipv6 = true;
    const int second = listen_tcp(ipv6, static_cast<int>(max_clients), why, &lasting_reason);
    if (second >= 0) {
      listeners.push_back(second);
    } else if (has_ipv6()) {
      ::close(first);
      listeners.clear();
    }
  }
  if (lasting) *lasting = lasting_reason;
  if (listeners.empty()) return nullptr;
  why.clear();
  return std::unique_ptr<SpotFeed>(new SpotFeed(std::move(listeners), login_time));
}

SpotFeed::~SpotFeed() {
  for (const Client& client : clients_) ::close(client.fd);
  for (const int listener : listeners_) ::close(listener);
}

std::size_t SpotFeed::poll_fds(pollfd* fds) const {
  // A resting listener is left out (a negative descriptor is skipped by poll).
  std::size_t n = 0;
  for (const int listener : listeners_) fds[n++] = {resting_ ? -1 : listener, POLLIN, 0};
  for (const Client& client : clients_) {
    // A client whose answer is going out is not read until it has.
    short events = client.protocol.wants_input() ? POLLIN : 0;
    if (!client.protocol.output().empty()) events |= POLLOUT;
    fds[n++] = {client.fd, events, 0};
  }
  return n;
}

void SpotFeed::service(const pollfd* fds, std::size_t count, Clock::time_point now) {
  if (resting_ && now >= rest_until_) resting_ = false;
  // The clients are those of poll_fds(), in order, behind the listeners.
  const std::size_t listeners = listeners_.size();
  keep_open([&](Client& client, std::size_t i) {
    const short revents = i + listeners < count ? fds[i + listeners].revents : 0;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) && !read_from(client, revents)) return false;
    client.protocol.expire(now);
    return write_to(client);
  });
  for (std::size_t i = 0; i < listeners && i < count; ++i) {
    if (fds[i].revents & POLLIN) accept_all(listeners_[i], now);
  }
}

std::optional<Clock::time_point> SpotFeed::deadline() const {
  std::optional<Clock::time_point> earliest;
  if (resting_) earliest = rest_until_;
  for (const Client& client : clients_) {
    if (auto d = client.protocol.deadline(); d && (!earliest || *d < *earliest)) earliest = d;
  }
  return earliest;
}

void SpotFeed::publish(std::string_view line) {
  // The facts the queries ask for, read once as the spot is kept.
  FeedSpotFacts facts;
  if (std::optional<SpotReport> report = read_spot_report(line)) {
    const Band* band = band_of(report->frequency);
    facts.band = band ? static_cast<int>(band - bands.data()) : -1;
    if (place_) facts.entity = place_(report->dx_call);
    facts.call = std::move(report->dx_call);
  }
  send_all(backlog_.add(feed_spot_text(line), std::move(facts)));
}

void SpotFeed::publish_notice(std::string_view line) {
  send_all(feed_spot_text(line));
}

void SpotFeed::send_all(std::string_view text) {
  keep_open([&](Client& client, std::size_t) {
    client.protocol.send_line(text);
    return write_to(client);
  });
}

void SpotFeed::keep_open(const std::function<bool(Client&, std::size_t)>& still_open) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    Client& client = clients_[i];
    if (still_open(client, i)) {
      if (kept != i) clients_[kept] = std::move(client);
      ++kept;
    } else {
      ::close(client.fd);
    }
  }
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(kept), clients_.end());
}

void SpotFeed::accept_all(int listener, Clock::time_point now) {
  for (int i = 0; i < accepts_per_wake; ++i) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        resting_ = true;
        rest_until_ = now + listener_rest;
      }
      return;  // EAGAIN: nobody else is waiting
    }
    if (clients_.size() >= max_clients) {
      // One line saying so, as far as the kernel takes it at once, and gone.
      [[maybe_unused]] ssize_t n =
          ::send(fd, feed_text::full.data(), feed_text::full.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &client_send_buffer, sizeof client_send_buffer);
    clients_.push_back(Client{fd, FeedClient(now, backlog_, login_time_, find_entity_)});
    if (!write_to(clients_.back())) {
      ::close(fd);
      clients_.pop_back();
    }
  }
}

bool SpotFeed::read_from(Client& client, short revents) {
  // Not read while its answer goes out; a connection gone meanwhile ends it.
  if (!client.protocol.wants_input()) return !(revents & (POLLHUP | POLLERR));
  char bytes[4096];
  const ssize_t n = ::recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (n > 0) {
    client.protocol.receive(std::string_view(bytes, static_cast<std::size_t>(n)));
    return true;
  }
  if (n == 0) return false;  // the client has gone
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

bool SpotFeed::write_to(Client& client) {
  // The client's queue is its protocol's (the backlog's lines are positions
  // in it, not copies), so its bytes go out as the queued writer's do but
  // from there.
  for (;;) {
    if (client.protocol.state() == FeedClient::State::dropped) return false;
    const std::string_view out = client.protocol.output();
    if (out.empty()) break;
    const std::optional<std::size_t> taken = write_now(client.fd, out, true);
    if (!taken) return false;
    if (*taken > 0) client.protocol.sent(*taken);
    if (*taken < out.size()) break;
  }
  // A leaving client has had its last line, as far as it would go.
  return client.protocol.state() != FeedClient::State::leaving;
}

}  // namespace zeq
