// The TNC link: one non-blocking read of the link per readiness, into the
// reception, which says when to read again; the items and spot lines out of
// it; the link's loss, release and return.
#include "tnc_link.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "port_map.h"

namespace zeq {

namespace {

constexpr std::size_t chunk_size = 4096;

Task<std::unique_ptr<Link>> open_mapped(const PortSettings& settings, StepWait& waiter,
                                        const std::function<bool()>& stop, Where where) {
  const LinkAddress address = parse_link_address(device_for_port(settings.port), where);
  co_return co_await open_link(address, settings, waiter, stop, where);
}

bool is_kiss(const LinkAddress& address) {
  return address.kind == LinkKind::kiss_serial || address.kind == LinkKind::kiss_tcp;
}

}  // namespace

TncLink::TncLink(std::unique_ptr<Link> link, PortSettings settings, bool keep_lines, bool kiss)
    : link_(std::move(link)),
      settings_(settings),
      keep_lines_(keep_lines),
      kiss_(kiss),
      kind_check_(kiss) {
  reception_.keep_lines(keep_lines);
}

TncLink::~TncLink() {
  close();
}

Task<std::unique_ptr<TncLink>> TncLink::open(const PortSettings& settings, StepWait& waiter,
                                             const std::function<bool()>& stop, bool keep_lines,
                                             Where where) {
  std::unique_ptr<Link> link = co_await open_mapped(settings, waiter, stop, where);
  // The mapping has been read once already: it reads the same again.
  const bool kiss = is_kiss(parse_link_address(device_for_port(settings.port), where));
  co_return std::unique_ptr<TncLink>(new TncLink(std::move(link), settings, keep_lines, kiss));
}

std::size_t TncLink::read_size() const {
  // A KISS frame's text may be somewhat longer than its bytes; half the
  // room always holds it.
  return link_->held_back() ? std::min(chunk_size, reception_.room() / 2) : chunk_size;
}

int TncLink::poll_fd() const {
  if (!link_ || !reception_.wants_read() || read_size() == 0) return -1;
  return link_->fd();
}

std::optional<Clock::time_point> TncLink::gather_end() const {
  if (!link_) return std::nullopt;
  return reception_.gather_end();
}

void TncLink::receive(Clock::time_point now) {
  if (!link_ || reception_.ended()) return;
  const std::size_t size = read_size();
  if (size == 0) {
    reception_.receive(now, {}, {});
    return;
  }
  std::array<char, chunk_size> chunk;
  const ssize_t n = ::read(link_->fd(), chunk.data(), size);
  if (n > 0) {
    delivered_at_ = now;
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
    // The raw bytes tell the link's kind, whatever the decoding makes of them.
    if (kind_check_.feed(bytes)) kind_hint_ = true;
    link_->decode(bytes, received_);
    reception_.receive(now, bytes, received_.text, received_.fault);
    return;
  }
  reception_.receive(now, {}, {});
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // End of file, EIO or a reset: the TNC was unplugged or hung up. Not a
  // posted error: that would be raised ahead of the bytes received before
  // the hang-up and lose them. The read says the link is gone once those
  // are used up.
  reception_.end();
}

Task<> TncLink::write(std::string_view bytes, Where where) {
  // A peer that closed its connection may still take a write or two.
  if (reception_.ended()) raise(err::link_gone, where);
  if (!link_) raise(err::not_open, where);
  co_await link_->write(bytes, where);
}

std::optional<std::string> TncLink::try_read_item(Where where) {
  std::string item;
  if (!try_read_item(item, where)) return std::nullopt;
  return item;
}

bool TncLink::try_read_item(std::string& into, Where where) {
  // A dropped link's reception has ended; a closed one's is gone.
  if (!link_ && !reception_.ended()) raise(err::not_open, where);
  return reception_.next_item(into, where);
}

void TncLink::keep_lines(bool keep) {
  keep_lines_ = keep;
  reception_.keep_lines(keep);
}

void TncLink::pass_line(std::string_view item, bool notice) {
  if (!keep_lines_) return;
  passed_kinds_.push_back(notice);
  reception_.shown(item);
}

std::vector<TncLink::PassedLine> TncLink::take_passed_lines() {
  std::vector<PassedLine> passed;
  pass_lines([&passed](const std::string& line, bool notice) { passed.push_back({line, notice}); });
  return passed;
}

void TncLink::drop() {
  link_.reset();
  reception_.end();
}

std::optional<std::string> TncLink::release() {
  if (released_) return std::nullopt;
  std::optional<std::string> cut = reception_.take_cut_item();
  close();
  released_ = true;
  return cut;
}

Task<> TncLink::reopen(StepWait& waiter, const std::function<bool()>& stop, Where where) {
  if (!released_) co_return;
  link_ = co_await open_mapped(settings_, waiter, stop, where);
  released_ = false;
  delivered_at_ = Clock::now();
}

void TncLink::close() {
  reception_.clear();
  passed_kinds_.clear();
  link_.reset();
}

}  // namespace zeq
