// The spot feed: a small DX-cluster telnet service on a local socket that
// passes every spot the monitor shows to the station's logging and band-map
// programs, and keeps the last ones for a client that asks ("sh/dx").
// Listens where $ZEQ_FEED says, holds up to 16 clients, each with a bounded
// queue, all sockets non-blocking and waited on in the platform's one
// poll(2): no client can hold the monitor up or grow its memory.
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed_client.h"

namespace zeq {

class SpotFeed {
 public:
  static constexpr std::size_t max_clients = 16;
  // Descriptors the feed waits on at most: the listeners (two for
  // "localhost") and the clients.
  static constexpr std::size_t max_fds = 2 + max_clients;

  // A feed asked for by $ZEQ_FEED that could not listen yet.
  struct Request {
    FeedAddress address;
    std::string setting;  // the value of $ZEQ_FEED
    std::chrono::seconds login_time = feed_login_time;
    std::string first_failure;  // why the first try failed
  };

  // Reads $ZEQ_FEED: unset or empty, no feed (and no socket) and true; a
  // valid setting, a listening feed in `feed` and true; a bad setting or an
  // address that cannot be listened on, a message with the reason on
  // standard error and false. The login time is $ZEQ_FEED_LOGIN's
  // (feed_login_time_setting()). With `later`, an address that the machine
  // does not let it listen on now (a port in use, an address it does not
  // have yet, no permission) is no failure: nothing is said, `later` gets
  // the request to try again, and true.
  static bool from_environment(std::unique_ptr<SpotFeed>& feed,
                               std::optional<Request>* later = nullptr);
  // Listens on `address` ("localhost": on 127.0.0.1 and on ::1, the second
  // left out only on a machine without IPv6), giving each client
  // `login_time` to send its call; nothing, with the reason in `why`, when
  // it cannot; `lasting`, when given, says whether the reason is the
  // address's own (not numeric, a broadcast address) rather than the
  // machine's now.
  static std::unique_ptr<SpotFeed> listen(const FeedAddress& address, std::string& why,
                                          std::chrono::seconds login_time = feed_login_time,
                                          bool* lasting = nullptr);
  // The address as the monitor's lines name it: "127.0.0.1:7300",
  // "[::1]:7300", "localhost:7300".
  static std::string address_text(const FeedAddress& address);
  ~SpotFeed();
  SpotFeed(const SpotFeed&) = delete;
  SpotFeed& operator=(const SpotFeed&) = delete;

  // Fills `fds` (room for max_fds) with what the feed waits for; returns how many.
  std::size_t poll_fds(pollfd* fds) const;
  // Acts on the results of a poll(2) over the descriptors poll_fds() gave,
  // at `now`: accepts, reads, writes, closes, and ends overdue logins.
  void service(const pollfd* fds, std::size_t count, Clock::time_point now);
  // When service() must run next although no descriptor is ready: the
  // earliest login deadline; nothing when no client is logging in.
  std::optional<Clock::time_point> deadline() const;
  // Passes a received spot line to every logged-in client and starts
  // sending it; keeps it in the backlog for clients that ask later.
  void publish(std::string_view line);
  // Passes a received line that is no spot but that cluster nodes send on
  // as they do spots (a "WWV de" or "WCY de" report, a "To ALL de"
  // announcement) to every logged-in client, whole and made safe as a spot
  // is; it is not kept in the backlog.
  void publish_notice(std::string_view line);

  // Lets sh/dxcc be answered: `place` gives the entity of a DX call,
  // `find` the entity a client's prefix or call names. Both must outlive
  // the feed. Spots published before keep no entity.
  void answer_dxcc(std::function<std::optional<std::size_t>(std::string_view)> place,
                   FeedEntityFinder find) {
    place_ = std::move(place);
    find_entity_ = std::move(find);
  }

  // The clients connected now.
  std::size_t clients() const { return clients_.size(); }

 private:
  struct Client {
    int fd;
    FeedClient protocol;
  };
  SpotFeed(std::vector<int> listeners, std::chrono::seconds login_time)
      : listeners_(std::move(listeners)), login_time_(login_time) {}
  void accept_all(int listener, Clock::time_point now);
  // Reads what the client sent, if it reads now, after poll(2) gave
  // `revents`; false when the connection has ended.
  bool read_from(Client& client, short revents);
  // Queues `text` (made safe) for every logged-in client and starts sending it.
  void send_all(std::string_view text);
  // Sends what fits; false when the client is to be closed now.
  bool write_to(Client& client);
  // Keeps, in order, the clients for which still_open(client, index) holds
  // and closes the others.
  void keep_open(const std::function<bool(Client&, std::size_t)>& still_open);

  std::vector<int> listeners_;
  std::chrono::seconds login_time_;
  FeedBacklog backlog_;  // the last spots sent, for "sh/dx"; the clients answer from it
  std::function<std::optional<std::size_t>(std::string_view)> place_;
  FeedEntityFinder find_entity_;
  std::vector<Client> clients_;
  // Out of descriptors: the listener is not waited on until rest_until_.
  bool resting_ = false;
  Clock::time_point rest_until_{};
};

}  // namespace zeq
