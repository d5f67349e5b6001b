// The spot feed's sockets on Linux: one non-blocking listener, the clients'
// non-blocking connections, each read at most 4 KiB per wake-up and written
// only as far as the kernel takes at once. The protocol itself is the pure
// FeedClient; this file only moves its bytes.
#include "spot_feed.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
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

// The socket address for `address`, or the reason it has none.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::variant<SocketAddress, std::string> socket_address(const FeedAddress& address) {
  SocketAddress result;
  if (address.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(address.port));
    if (::inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr) != 1) {
      return "\"" + address.host + "\" is not a numeric IPv6 address";
    }
    result.length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(address.port));
    if (::inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr) != 1) {
      return "\"" + address.host +
             "\" is not a numeric IPv4 address (write an IPv6 address as [::1]:PORT)";
    }
    result.length = sizeof(sockaddr_in);
  }
  return result;
}

// False for the addresses no computer has as its own although bind(2) takes
// them: the IPv4 broadcast addresses (the limited one, and each network's
// that an interface here is on) and the multicast groups of either family.
bool unicast(const SocketAddress& sa) {
  if (sa.storage.ss_family == AF_INET6) {
    return !IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&sa.storage)->sin6_addr);
  }
  const in_addr_t host = reinterpret_cast<const sockaddr_in*>(&sa.storage)->sin_addr.s_addr;
  if (IN_MULTICAST(ntohl(host)) || host == htonl(INADDR_BROADCAST)) return false;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return true;  // bind(2) is the judge then
  bool own = true;
  for (const ifaddrs* i = interfaces; i != nullptr && own; i = i->ifa_next) {
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr != nullptr &&
        i->ifa_broadaddr->sa_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr == host) {
      own = false;
    }
  }
  ::freeifaddrs(interfaces);
  return own;
}

// True for the IPv6 wildcard in any of its spellings.
bool ipv6_wildcard(const SocketAddress& sa) {
  return sa.storage.ss_family == AF_INET6 &&
         IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&sa.storage)->sin6_addr);
}

std::string where_text(const FeedAddress& address) {
  const std::string host = address.ipv6 ? "[" + address.host + "]" : address.host;
  return host + ":" + std::to_string(address.port);
}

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
  return address.loopback ? "localhost:" + std::to_string(address.port) : where_text(address);
}

namespace {

// A listening socket on `address`, or -1 with the reason in `why`; `lasting`
// says whether the reason is the setting's (it never gets better) or the
// machine's now (a port in use, an address not there yet, no permission).
int listen_socket(const FeedAddress& address, std::string& why, bool& lasting) {
  lasting = true;
  const std::variant<SocketAddress, std::string> where = socket_address(address);
  if (const auto* reason = std::get_if<std::string>(&where)) {
    why = *reason;
    return -1;
  }
  const SocketAddress& sa = std::get<SocketAddress>(where);
  if (!unicast(sa)) {
    why = "cannot listen on " + where_text(address) + ": " + std::strerror(EADDRNOTAVAIL);
    return -1;
  }
  lasting = false;
  const int fd =
      ::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  // A restart finds the port free although the last run's connections linger.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // "[::]" listens everywhere, IPv4 clients included, whatever the system's
  // default; a named IPv6 address takes IPv6 clients only.
  if (address.ipv6) {
    const int v6only = ipv6_wildcard(sa) ? 0 : 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  allow_bind_before_address(fd, address.ipv6);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa.storage), sa.length) != 0 ||
      ::listen(fd, static_cast<int>(SpotFeed::max_clients)) != 0) {
    why = "cannot listen on " + where_text(address) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when this machine has no IPv6 at all: "localhost" is then 127.0.0.1 alone.
bool no_ipv6() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno == EAFNOSUPPORT;
  ::close(fd);
  return false;
}

}  // namespace

std::unique_ptr<SpotFeed> SpotFeed::listen(const FeedAddress& address, std::string& why,
                                           std::chrono::seconds login_time, bool* lasting) {
  bool lasting_reason = true;
  std::vector<int> listeners;
  const int first = listen_socket(address, why, lasting_reason);
  if (first >= 0) listeners.push_back(first);
  if (first >= 0 && address.loopback) {
    // "localhost" is both loopback addresses: a logger may take either.
    FeedAddress ipv6 = address;
    ipv6.host = "::1";
    ipv6.ipv6 = true;
    const int second = listen_socket(ipv6, why, lasting_reason);
    if (second >= 0) {
      listeners.push_back(second);
    } else if (!no_ipv6()) {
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
