// Fuzzes one spot-feed client: the input is a script of steps, each an
// opcode byte and a length byte and that many bytes: bytes from the client
// (calls, commands, backlog requests, telnet commands, junk), a spot line
// from the air made safe, kept in the backlog and queued, time passing, or
// the kernel taking some output. Whatever comes, everything the client is
// sent is TAB, printable ASCII, CR or LF (the fixed texts are too), the
// stream's queue never passes its bound and an answer in progress holds no
// more than a chunk of the backlog, every spot sent is one shown and whole, a client that leaves or
// is dropped is sent nothing more, and only a client at the login has a deadline, at the login time
// given from its connect.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feed_client.h"
#include "fuzz_check.h"

namespace {

using zeq::FeedClient;
using zeq::fuzz::check;
using zeq::fuzz::shown;
using State = FeedClient::State;

bool allowed(unsigned char b) {
  return b == '\t' || b == '\r' || b == '\n' || (b >= 32 && b < 127);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto t0 = zeq::Clock::time_point() + std::chrono::hours(1);
  auto now = t0;
  zeq::FeedBacklog backlog;
  const std::chrono::seconds login_time(size % 2 ? 60 : 3);
  FeedClient client(now, backlog, login_time);
  std::string sent;         // everything the client has been sent
  std::size_t longest = 0;  // the longest spot shown, as sent
  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::uint8_t op = data[i];
    std::size_t length = data[i + 1];
    i += 2;
    if (op & 0x80) length *= 64;  // long runs: a megabyte of junk, overlong lines
    if (length > size - i) length = size - i;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + i, length);
    i += length;
    const State before = client.state();
    const std::size_t waiting = client.queued() + client.output().size();
    switch (op & 3) {
      case 0:
        // The feed reads a client only while it wants input.
        if (client.wants_input()) client.receive(bytes);
        break;
      case 1: {
        // Each spot is numbered, so that one sent twice can be told.
        const std::string line = "#" + std::to_string(backlog.next()) + "#" + std::string(bytes);
        longest = std::max(longest, line.size() + 2);
        client.send_line(backlog.add(zeq::feed_spot_text(line)));
        break;
      }
      case 2:
        now += std::chrono::seconds(length);
        client.expire(now);
        break;
      default: {
        const std::string_view out = client.output().substr(0, length * 16 + 1);
        sent += out;
        client.sent(out.size());
        break;
      }
    }
    const State after = client.state();
    check(client.queued() <= zeq::feed_queue_limit, "the queue passed its bound");
    check(
        client.output().size() <= std::max(zeq::feed_queue_limit, zeq::feed_reply_chunk + longest),
        "an answer was taken out of the backlog whole");
    if (before == State::leaving || before == State::dropped) {
      check(after == before, "a client that left came back");
      check(client.queued() + client.output().size() <= waiting,
            "a client that left was sent more");
    }
    if (after == State::dropped) check(client.output().empty(), "a dropped client keeps a queue");
    if (after == State::login) {
      check(client.deadline() == t0 + login_time, "the login deadline moved");
      check(now < t0 + login_time, "a login outlived its deadline");
    } else {
      check(!client.deadline().has_value(), "a deadline after the login");
    }
    if (after == State::feeding) {
      check(zeq::feed_call_valid(client.call()),
            [&] { return "logged in with \"" + shown(client.call()) + "\""; });
    }
  }
  // What is still waiting goes out too.
  for (int k = 0; k < 64 && !client.output().empty(); ++k) {
    sent += client.output();
    client.sent(client.output().size());
  }
  for (std::size_t k = 0; k < sent.size(); ++k) {
    check(allowed(static_cast<unsigned char>(sent[k])), [&] {
      return "the client was sent a byte outside TAB/32-126/CR LF at " + std::to_string(k) + ": " +
             shown(sent.substr(k < 20 ? 0 : k - 20, 40));
    });
  }
  // Each spot is whole and one shown: its line as the backlog has it.
  for (std::size_t at = 0; (at = sent.find("\r\n#", at)) != std::string::npos; ++at) {
    const std::size_t end = sent.find('#', at + 3);
    if (end == std::string::npos) break;  // the start of a spot cut by a drop
    const std::string number = sent.substr(at + 3, end - at - 3);
    const std::uint64_t n = std::stoull(number);
    check(n < backlog.next(), [&] { return "spot " + number + " was never shown"; });
    const std::size_t line_end = sent.find("\r\n", at + 2);
    if (line_end == std::string::npos || n < backlog.first()) continue;
    check(sent.compare(at + 2, line_end + 2 - (at + 2), backlog.at(n)) == 0,
          [&] { return "spot " + number + " was not sent whole"; });
  }
  // A client dropped at once may never have been sent all of the prompt.
  const std::string_view prompt = zeq::feed_text::prompt;
  check(sent.substr(0, prompt.size()) == prompt.substr(0, sent.size()),
        "the client was not prompted first");
  return 0;
}
