// TCP connections to a TNC on the network: the name looked up and the
// connection made without ever blocking the program, every wait an await
// of the StepWait so Break ends it. Also the listening sockets of the
// monitor's services (the spot feed, the band-map page), made one way.
#pragma once

#include <chrono>
#include <string>

#include <functional>
#include "error.h"
#include "feed_client.h"

#include "step_wait.h"

namespace zeq {

// How long looking up a host and connecting to it may take in all.
inline constexpr std::chrono::seconds connect_timeout{10};

// How a TCP link finds a peer that went away without a word (power lost, a
// cable pulled): after `idle` seconds without traffic a probe goes out every
// `interval` seconds, and `count` unanswered probes end the connection, so a
// dead peer is noticed within idle + interval * count seconds.
struct KeepaliveTimes {
  int idle = 60;
  int interval = 10;
  int count = 6;
  bool operator==(const KeepaliveTimes&) const = default;
};

// The times $ZEQ_KEEPALIVE gives as "IDLE,INTERVAL,COUNT" (whole numbers, 1
// or more); the defaults when it is unset, empty or not of that form.
KeepaliveTimes keepalive_times(const char* text);

// A connected, non-blocking TCP socket to `host` (a name or an address) at
// `port`, trying each of its addresses in turn, with keepalive probes at
// keepalive_times($ZEQ_KEEPALIVE). 68 when the host is not
// found, every address refuses or is unreachable, or connect_timeout passes.
// The references must outlive the await.
Task<int> connect_tcp(const std::string& host, int port, StepWait& waiter,
                      const std::function<bool()>& stop = {}, Where where = Where::current());

// Lets a listening socket be bound to an address that no interface has yet
// (IP_FREEBIND, or IPV6_FREEBIND for `ipv6`), as systemd's FreeBind= does:
// a LAN address that DHCP brings after the start is listened on once it
// comes. Best effort: a kernel without it leaves bind(2) to judge.
void allow_bind_before_address(int fd, bool ipv6);

// A non-blocking listening TCP socket on `address` (a numeric IPv4 or IPv6
// address and a port, as parse_feed_address() gives it), with `backlog`
// connections waiting at most: a restart finds its port free, "[::]" takes
// IPv4 clients too while a named IPv6 address takes IPv6 ones only, and a
// LAN address may come after the start (allow_bind_before_address). -1,
// with the reason in `why`, for a host that is not a numeric address of its
// family, a broadcast or multicast address, or a bind(2) or listen(2) that
// fails (a port in use, no permission). `lasting`, when given, says whether
// the reason is the setting's (it never gets better) or the machine's now.
int listen_tcp(const FeedAddress& address, int backlog, std::string& why, bool* lasting = nullptr);

// "HOST:PORT" for `address`, the IPv6 host in brackets.
std::string numeric_address_text(const FeedAddress& address);

// False when this machine has no IPv6 at all.
bool has_ipv6();

}  // namespace zeq
