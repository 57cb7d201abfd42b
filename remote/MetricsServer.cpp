/*
 * Serves the metrics page to HTTP clients from the Qt event loop, without a thread per connection.
 * start() opens a listener whose callback hands each new descriptor to accept(), which wraps it in
 * a Client whose notifiers and timer call readFrom, send and drop. A connection gathers its
 * request head, gets one answer, then drains until the peer ends or the timer fires. drop() only
 * marks a client gone, since it can run inside a signal of that client's own notifier; the entry
 * is destroyed later, in accept() or stop().
 */
#include "remote/MetricsServer.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace velmora::scpi {

// The result is built in a local copy, so out keeps its old value when the text is refused. A text
// without a colon is a port alone; ":9000" leaves the host empty, which means loopback.
bool parseMetricsAddress(const std::string& text, MetricsAddress& out) {
  MetricsAddress a;
  std::string port = text;
  if (!text.empty() && text.front() == '[') {
    // "[::1]:9000" has "]:" at index 4, so the host is the three characters "::1" and the port
    // starts at index 6.
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    a.Host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    a.Host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (a.Host.find(':') != std::string::npos) return false;  // IPv6 goes in brackets
  }
  if (!port.empty()) {
    // Length and digits are checked before stoul, which therefore can neither throw nor overflow:
    // the largest value it sees is 99999.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned value = static_cast<unsigned>(std::stoul(port));
    if (value < 1 || value > 65535) return false;
    a.Port = static_cast<std::uint16_t>(value);
  } else if (!text.empty()) {
    return false;
  }
  if (!a.Host.empty()) {
    in6_addr probe6{};
    in_addr probe4{};
    // inet_pton takes numeric addresses only, so a host name is refused here and no name lookup
    // can block the event loop.
    if (::inet_pton(AF_INET, a.Host.c_str(), &probe4) != 1 && ::inet_pton(AF_INET6, a.Host.c_str(), &probe6) != 1)
      return false;
  }
  out = a;
  return true;
}

std::string metricsHost(const MetricsAddress& address) {
  if (address.Host.empty()) return "127.0.0.1";
  return address.Host.find(':') != std::string::npos ? "[" + address.Host + "]" : address.Host;
}

struct MetricsServer::Client {
  explicit Client(int f) : fd(f), readable(f, QSocketNotifier::Read), writable(f, QSocketNotifier::Write) {
    writable.setEnabled(false);
    timeout.setSingleShot(true);
  }
  ~Client() {
    // The notifiers stop watching before the descriptor is closed, as the system may give the same
    // number to the next socket opened.
    readable.setEnabled(false);
    writable.setEnabled(false);
    ::close(fd);
  }
  int fd;
  QSocketNotifier readable;
  QSocketNotifier writable;
  QTimer timeout;  // the request head must be complete by then, the answer sent
  std::string in;
  std::string out;
  bool answered = false;
  bool draining = false;  // all said; what the peer still sends is read and dropped
  bool gone = false;
};

MetricsServer::MetricsServer(ReadingsFeed& readings, StateFeed& states) : page_(readings, states) {}

MetricsServer::~MetricsServer() { stop(); }

std::string MetricsServer::start(const MetricsAddress& address) {
  // A second start replaces the first: its listeners and clients are gone before the new address
  // is tried, even if that then fails.
  stop();
  std::vector<sockaddr_storage> addresses;
  const auto add = [&](int family, const void* bytes) {
    sockaddr_storage s{};
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(s);
      a.sin_family = AF_INET;
      std::memcpy(&a.sin_addr, bytes, sizeof a.sin_addr);
      a.sin_port = htons(address.Port);
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(s);
      a.sin6_family = AF_INET6;
      std::memcpy(&a.sin6_addr, bytes, sizeof a.sin6_addr);
      a.sin6_port = htons(address.Port);
    }
    addresses.push_back(s);
  };
  in_addr v4{};
  in6_addr v6{};
  if (address.Host.empty()) {
    v4.s_addr = htonl(INADDR_LOOPBACK);
    add(AF_INET, &v4);
  } else if (::inet_pton(AF_INET, address.Host.c_str(), &v4) == 1) {
    add(AF_INET, &v4);
  } else if (::inet_pton(AF_INET6, address.Host.c_str(), &v6) == 1) {
    add(AF_INET6, &v6);
  } else {
    return "Cannot serve metrics on " + address.Host + ": not a numeric address";
  }
  for (const sockaddr_storage& s : addresses) {
    // A few a turn; the rest wait in the system's queue for the next one.
    auto listener = std::make_unique<TcpListener>(8, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const socklen_t size = s.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (const int err = listener->listen(reinterpret_cast<const sockaddr*>(&s), size, 32); err != 0) {
      stop();
      return "Cannot serve metrics on " + (address.Host.empty() ? std::string("127.0.0.1") : address.Host) + " port " +
             std::to_string(address.Port) + ": " + std::strerror(err);
    }
    listener->onConnection = [this](int fd) { accept(fd); };
    listeners_.push_back(std::move(listener));
  }
  return {};
}

void MetricsServer::stop() {
  listeners_.clear();
  clients_.clear();
}

bool MetricsServer::running() const { return !listeners_.empty(); }

std::uint16_t MetricsServer::port() const { return listeners_.empty() ? 0 : listeners_.front()->port(); }

void MetricsServer::accept(int fd) {
  // Finished connections go first; then, beyond the limit, a new one is closed at once.
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->gone; }),
                 clients_.end());
  if (static_cast<int>(clients_.size()) >= kMaxClients) {
    ::close(fd);
    return;
  }
  clients_.push_back(std::make_unique<Client>(fd));
  // Clients are held by pointer, so this reference, captured by the slots below, stays valid while
  // the vector grows or loses other entries.
  Client& c = *clients_.back();
  QObject::connect(&c.readable, &QSocketNotifier::activated, &c.readable, [this, &c] { readFrom(c); });
  QObject::connect(&c.writable, &QSocketNotifier::activated, &c.writable, [this, &c] { send(c); });
  QObject::connect(&c.timeout, &QTimer::timeout, &c.timeout, [this, &c] { drop(c); });
  // Started once and not renewed by traffic: one wait covers the request head, the answer and the
  // draining together.
  c.timeout.start(requestWait_);
}

void MetricsServer::readFrom(Client& c) {
  if (c.gone || (c.answered && !c.draining)) return;
  char buffer[2048];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
  // Zero means the peer ended its side, even halfway through a head. The three errno values left
  // out mean that nothing could be read now, so the client stays and waits.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    drop(c);
    return;
  }
  if (n < 0 || c.draining) return;
  c.in.append(buffer, static_cast<std::size_t>(n));
  // A head may come in several pieces, so the whole buffer is searched each time. One of exactly
  // 8192 bytes is still answered; what follows its blank line is ignored.
  if (const auto end = requestHeadEnd(c.in); end && *end <= kMaxRequestHead) {
    answer(c, httpAnswer(std::string_view(c.in).substr(0, *end), page_.text()));
  } else if (c.in.size() > kMaxRequestHead) {
    answer(c, httpTooLarge());
  }
}

void MetricsServer::answer(Client& c, const HttpAnswer& a) {
  c.answered = true;
  // Unread input would make the notifier fire again and again while the answer goes out; send()
  // turns it back on for draining.
  c.readable.setEnabled(false);
  c.out = a.Bytes;
  send(c);
}

void MetricsServer::send(Client& c) {
  while (!c.gone && !c.out.empty()) {
    // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.writable.setEnabled(true);  // the rest when the peer reads; the timeout still holds
      return;
    } else {
      drop(c);
      return;
    }
  }
  if (!c.gone) {
    // The answer is out: end our side and wait for the peer's end (or the
    // timeout), so that nothing it sent unread turns the close into a reset.
    c.writable.setEnabled(false);
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.readable.setEnabled(true);
  }
}

void MetricsServer::drop(Client& c) {
  if (c.gone) return;
  c.gone = true;
  c.readable.setEnabled(false);
  c.writable.setEnabled(false);
  c.timeout.stop();
  // Ended now; the descriptor is closed with the entry, at the next accept
  // or when the server ends.
  ::shutdown(c.fd, SHUT_RDWR);
}

}  // namespace velmora::scpi
