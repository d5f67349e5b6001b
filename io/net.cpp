// Name look-up and non-blocking connect for TCP links. getaddrinfo(3) can
// block for as long as the resolver likes, so it runs on a thread of its own
// that signals an eventfd; the step awaits that and the connect through the
// StepWait, both bounded by one deadline.
#include "net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "clock.h"

namespace zeq {

namespace {

// One look-up, shared with its thread: whichever lets go last frees it, so a
// look-up that outlives its deadline (or the program's Break) is harmless.
struct Lookup {
  int done_fd = -1;
  std::atomic<bool> done{false};
  int status = 0;
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result != nullptr) ::freeaddrinfo(result);
    if (done_fd >= 0) ::close(done_fd);
  }
};

// Why a look-up found no address: a name no server knows (or one without
// an address), or no server that answered.
Cause::Kind lookup_cause(int status) {
  switch (status) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_FAIL:
    case 0:  // no address at all
      return Cause::Kind::host_not_found;
    default:
      return Cause::Kind::lookup_failed;
  }
}

// Why a connect failed, of the errno it left.
Cause::Kind connect_cause(int error) {
  switch (error) {
    case ECONNREFUSED:
      return Cause::Kind::refused;
    case ETIMEDOUT:
      return Cause::Kind::timed_out;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
      return Cause::Kind::unreachable;
    default:
      return Cause::Kind::unknown;
  }
}

// The addresses of `host`. The wait for the resolver ends at the deadline,
// or once the caller's `stop` holds (F10: a connect is a try to reach a TNC
// that went away, and an operator who leaves then need not wait out a host
// that does not answer).
Task<std::shared_ptr<Lookup>> look_up(const std::string& host, int port, StepWait& waiter,
                                      const std::function<bool()>& stop, Clock::time_point deadline,
                                      Where where) {
  auto lookup = std::make_shared<Lookup>();
  // An address written out needs no resolver and never blocks: no thread,
  // and no wake-up for it, on each try to reach a TNC that has gone.
  addrinfo numeric{};
  numeric.ai_family = AF_UNSPEC;
  numeric.ai_socktype = SOCK_STREAM;
  numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &numeric, &lookup->result) == 0 &&
      lookup->result != nullptr) {
    co_return lookup;
  }
  lookup->result = nullptr;
  lookup->done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->done_fd < 0) raise(err::too_many_files, where);
  std::thread([lookup, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    lookup->status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->result);
    lookup->done.store(true, std::memory_order_release);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(lookup->done_fd, &one, sizeof one);
  }).detach();
  const bool answered = co_await waiter.wait(lookup->done_fd, POLLIN, deadline, stop);
  if (!answered) raise(err::no_device, {Cause::Kind::lookup_failed}, where);
  if (!lookup->done.load(std::memory_order_acquire) || lookup->status != 0 ||
      lookup->result == nullptr) {
    raise(err::no_device, {lookup_cause(lookup->status)}, where);
  }
  co_return lookup;
}

// A connected socket to `address`, or -1 when it refuses, is unreachable or
// the deadline passes; `why` then says which.
Task<int> connect_one(const addrinfo& address, StepWait& waiter, const std::function<bool()>& stop,
                      Clock::time_point deadline, Cause::Kind& why) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    why = connect_cause(errno);
    co_return -1;
  }
  // Closed if Break ends the wait.
  struct Unless {
    int fd;
    bool kept = false;
    ~Unless() {
      if (!kept) ::close(fd);
    }
  } socket{fd};
  int rc = ::connect(fd, address.ai_addr, address.ai_addrlen);
  int error = rc == 0 ? 0 : errno;
  if (rc != 0 && error == EINPROGRESS) {
    error = ETIMEDOUT;
    const bool ready = co_await waiter.wait(fd, POLLOUT, deadline, stop);
    if (ready) {
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
    rc = error == 0 ? 0 : -1;
  }
  if (rc != 0) {
    why = connect_cause(error);
    co_return -1;
  }
  socket.kept = true;
  co_return fd;
}

// Turns keepalive on with `times`; also bounds how long sent bytes may go
// unanswered, so a peer that died with the monitor's commands in flight is
// noticed as soon.
void keep_alive(int fd, const KeepaliveTimes& times) {
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &times.idle, sizeof times.idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &times.interval, sizeof times.interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &times.count, sizeof times.count);
  const unsigned int user_timeout_ms =
      1000u * static_cast<unsigned int>(times.idle + times.interval * times.count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

// A whole number from 1 to `max` at the front of `text`, advanced past it.
std::optional<int> leading_number(std::string_view& text, int max) {
  int value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    if (value > max) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || value < 1) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

KeepaliveTimes keepalive_times(const char* text) {
  if (text == nullptr) return {};
  std::string_view rest(text);
  // The kernel's own limits: idle and interval up to 32767 s, up to 127 probes.
  const std::optional<int> idle = leading_number(rest, 32767);
  if (!idle || !rest.starts_with(',')) return {};
  rest.remove_prefix(1);
  const std::optional<int> interval = leading_number(rest, 32767);
  if (!interval || !rest.starts_with(',')) return {};
  rest.remove_prefix(1);
  const std::optional<int> count = leading_number(rest, 127);
  if (!count || !rest.empty()) return {};
  return {*idle, *interval, *count};
}

Task<int> connect_tcp(const std::string& host, int port, StepWait& waiter,
                      const std::function<bool()>& stop, Where where) {
  const Clock::time_point deadline = Clock::now() + connect_timeout;
  const std::shared_ptr<Lookup> lookup =
      co_await look_up(host, port, waiter, stop, deadline, where);
  // Of the addresses tried, the cause that says most: a refusal shows the
  // host is there (localhost's ::1 may be unreachable where 127.0.0.1 refuses).
  Cause::Kind why = Cause::Kind::unknown;
  for (const addrinfo* a = lookup->result; a != nullptr; a = a->ai_next) {
    Cause::Kind this_try = Cause::Kind::unknown;
    const int fd = co_await connect_one(*a, waiter, stop, deadline, this_try);
    if (fd < 0) {
      if (why != Cause::Kind::refused && this_try != Cause::Kind::unknown) why = this_try;
      continue;
    }
    // The monitor's few command bytes go out as it writes them, not gathered.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    keep_alive(fd, keepalive_times(std::getenv("ZEQ_KEEPALIVE")));
    co_return fd;
  }
  raise(err::no_device, {why}, where);
}

void allow_bind_before_address(int fd, bool ipv6) {
  const int on = 1;
  if (ipv6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
  } else {
    ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
  }
}

namespace {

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

}  // namespace

std::string numeric_address_text(const FeedAddress& address) {
  const std::string host = address.ipv6 ? "[" + address.host + "]" : address.host;
  return host + ":" + std::to_string(address.port);
}

int listen_tcp(const FeedAddress& address, int backlog, std::string& why, bool* lasting) {
  if (lasting) *lasting = true;
  const std::variant<SocketAddress, std::string> where = socket_address(address);
  if (const auto* reason = std::get_if<std::string>(&where)) {
    why = *reason;
    return -1;
  }
  const SocketAddress& sa = std::get<SocketAddress>(where);
  if (!unicast(sa)) {
    why = "cannot listen on " + numeric_address_text(address) + ": " + std::strerror(EADDRNOTAVAIL);
    return -1;
  }
  if (lasting) *lasting = false;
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
      ::listen(fd, backlog) != 0) {
    why = "cannot listen on " + numeric_address_text(address) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool has_ipv6() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno != EAFNOSUPPORT;
  ::close(fd);
  return true;
}

}  // namespace zeq
