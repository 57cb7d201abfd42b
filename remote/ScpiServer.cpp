#include "remote/ScpiServer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "remote/ScpiParser.hpp"

namespace velmora::scpi {
namespace {

// Input is read in pieces no larger than this.
constexpr std::size_t kReadChunk = 1024;
// What a closing client may still send is read and dropped, this much a turn.
constexpr std::size_t kDiscardPerTurn = 16 * kReadChunk;

}  // namespace

namespace {

// One end of a TCP connection as the kernel's socket diagnostics name it:
// addresses and port in network order; an IPv4 address mapped into IPv6 is
// named as IPv4, where the kernel keeps such connections.
struct Endpoint {
  int family = AF_UNSPEC;
  std::uint32_t address[4] = {};
  std::uint16_t port = 0;
};

std::optional<Endpoint> endpointOf(const sockaddr_storage& address) {
  Endpoint e;
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    e.family = AF_INET;
    e.address[0] = a.sin_addr.s_addr;
    e.port = a.sin_port;
    return e;
  }
  if (address.ss_family != AF_INET6) return std::nullopt;
  const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
  e.port = a.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
    e.family = AF_INET;
    std::memcpy(&e.address[0], a.sin6_addr.s6_addr + 12, sizeof e.address[0]);
  } else {
    e.family = AF_INET6;
    std::memcpy(e.address, a.sin6_addr.s6_addr, sizeof e.address);
  }
  return e;
}

bool sameEnd(const Endpoint& e, const __be32* address, __be16 port) {
  const std::size_t words = e.family == AF_INET ? 1 : 4;
  return port == e.port && std::memcmp(address, e.address, words * sizeof e.address[0]) == 0;
}

}  // namespace

PeerOwner peerOwner(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
    return {};
  const auto ours = endpointOf(local), theirs = endpointOf(peer);
  if (!ours || !theirs || ours->family != theirs->family) return {};

  const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (link < 0) return {std::nullopt, true};
  // The answer is queued before the request's send returns; the bound only
  // guards against a kernel that never answers.
  const timeval bound{0, 100000};
  (void)::setsockopt(link, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

  // The peer's socket, by its exact four-tuple: its local end is our peer,
  // its remote end is us.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<std::uint8_t>(theirs->family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = theirs->port;
  request.body.id.idiag_dport = ours->port;
  std::memcpy(request.body.id.idiag_src, theirs->address, sizeof theirs->address);
  std::memcpy(request.body.id.idiag_dst, ours->address, sizeof ours->address);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;

  PeerOwner result;
  if (::sendto(link, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    result.LookupUnavailable = true;
    ::close(link);
    return result;
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t n = -1;
  do n = ::recv(link, answer, sizeof answer, 0);
  while (n < 0 && errno == EINTR);
  ::close(link);
  if (n < 0) {
    result.LookupUnavailable = true;
    return result;
  }
  auto length = static_cast<unsigned>(n);
  for (auto* m = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(m, length); m = NLMSG_NEXT(m, length)) {
    if (m->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
      // ENOENT: no such socket (the peer is gone); anything else: no diagnostics here.
      result.LookupUnavailable = m->nlmsg_len >= NLMSG_LENGTH(sizeof *error) && error->error != -ENOENT;
      return result;
    }
    if (m->nlmsg_type != SOCK_DIAG_BY_FAMILY || m->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(m));
    if (!sameEnd(*theirs, socket->id.idiag_src, socket->id.idiag_sport) ||
        !sameEnd(*ours, socket->id.idiag_dst, socket->id.idiag_dport))
      continue;
    // A socket its process has closed may linger in time-wait, where the
    // kernel keeps no owner (it reports uid 0): no owner, so refused.
    constexpr std::uint8_t kTimeWaitTimer = 3;
    if (socket->idiag_state == TCP_TIME_WAIT || socket->idiag_timer == kTimeWaitTimer) return result;
    result.Uid = socket->idiag_uid;
    return result;
  }
  return result;
}

struct ScpiServer::Client {
  Client(Commands& commands, const ReadingsFeed& feed, const std::string& version, StatusModel& status, int f)
      : fd(f),
        readable(f, QSocketNotifier::Read),
        writable(f, QSocketNotifier::Write),
        session(commands, feed, version, &status) {
    writable.setEnabled(false);
  }
  ~Client() {
    readable.setEnabled(false);
    writable.setEnabled(false);
    if (fd >= 0) ::close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd;  // owned
  QSocketNotifier readable;
  QSocketNotifier writable;
  Session session;
  LineBuffer lines;
  std::string out;  // answers not yet sent
  QTimer measureTimer;
  QTimer partialTimer;      // no byte for a while with part of a line held
  QTimer closeTimer;        // a closing client that keeps sending is cut off
  bool waiting = false;     // a query waits for a panel's next service
  bool completing = false;  // *OPC?/*WAI waits until no request is pending
  Panel awaited = Panel::Current;
  std::uint64_t after = 0;
  bool inputEnded = false;  // the peer ended its sending side
  bool closing = false;     // the last answers go out, then the connection ends
  bool gone = false;        // closed; removed from the list soon
  bool pumping = false;     // inside pump(), which goes on by itself
  bool pumpDue = false;     // a pump is queued for the next turn; reading waits for it
};

ScpiServer::ScpiServer(Commands& commands, ReadingsFeed& feed, StateFeed& states, std::string version)
    : commands_(commands),
      feed_(feed),
      states_(states),
      version_(std::move(version)),
      context_(std::make_unique<QObject>()) {
  subscription_ = feed_.subscribe([this](const Reading& reading) { deliver(reading); });
  stateSubscription_ = states_.subscribe([this](const InstrumentState& state) { complete(state); });
}

ScpiServer::~ScpiServer() {
  feed_.unsubscribe(subscription_);
  states_.unsubscribe(stateSubscription_);
  listeners_.clear();
  clients_.clear();
}

std::string ScpiServer::start(std::uint16_t port) {
  stop();
  const auto failure = [this, port](int err) {
    startErrno_ = err;
    return "Cannot listen for SCPI on port " + std::to_string(port) + ": " + std::strerror(err);
  };
  // With port 0 the IPv6 side takes the port the IPv4 side got; another
  // program may hold that one on ::1, so a few ports are tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The server does its own reads and writes, so that a peer that ends its
    // sending side can still be answered.
    socklen_t size = 0;
    auto v4 = std::make_unique<TcpListener>(kAcceptsPerTurn, SOCK_CLOEXEC);
    const sockaddr_storage a4 = TcpListener::loopback(false, port, size);
    if (const int err = v4->listen(reinterpret_cast<const sockaddr*>(&a4), size, 50); err != 0) return failure(err);
    auto v6 = std::make_unique<TcpListener>(kAcceptsPerTurn, SOCK_CLOEXEC);
    const sockaddr_storage a6 = TcpListener::loopback(true, v4->port(), size);
    if (const int err = v6->listen(reinterpret_cast<const sockaddr*>(&a6), size, 50); err != 0) {
      const bool inUse = err == EADDRINUSE;
      if (inUse && port == 0) continue;
      if (inUse) return failure(err);
      v6.reset();  // no IPv6 loopback on this machine
    }
    v4->onConnection = [this](int fd) { accept(fd); };
    listeners_.push_back(std::move(v4));
    if (v6) {
      v6->onConnection = [this](int fd) { accept(fd); };
      listeners_.push_back(std::move(v6));
    }
    return {};
  }
  return "Cannot listen for SCPI on a free port: every port tried is in use on ::1";
}

std::string ScpiServer::startOnFreePort(std::uint16_t first) {
  std::string firstError;
  for (int k = 0; k < kFreePortTries && first + k <= 65535; ++k) {
    startErrno_ = 0;
    std::string error = start(static_cast<std::uint16_t>(first + k));
    if (error.empty()) return error;
    if (firstError.empty()) firstError = std::move(error);
    if (startErrno_ != EADDRINUSE) break;
  }
  return firstError;
}

void ScpiServer::stop() {
  listeners_.clear();
  for (auto& client : clients_) drop(*client);
}

void ScpiServer::setAccepting(bool accepting) {
  for (auto& listener : listeners_) listener->setAccepting(accepting);
}

bool ScpiServer::running() const { return !listeners_.empty(); }

std::uint16_t ScpiServer::port() const { return listeners_.empty() ? 0 : listeners_.front()->port(); }

int ScpiServer::clientCount() const {
  return static_cast<int>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->gone && !c->closing; }));
}

std::size_t ScpiServer::largestBacklog() const {
  std::size_t most = 0;
  for (const auto& c : clients_) most = std::max(most, c->out.size());
  return most;
}

void ScpiServer::accept(int fd) {
  ++acceptedCount_;
  if (!anyUser_) {
    // Another user of this machine is refused at once, told nothing; so is
    // a peer whose owner cannot be told.
    const PeerOwner owner = peerOwner(fd);
    if (owner.LookupUnavailable && !lookupWarned_) {
      lookupWarned_ = true;
      qWarning(
          "SCPI: the kernel's socket diagnostics cannot be asked who owns a connection; every connection "
          "is refused unless any user is allowed");
    }
    if (!owner.Uid || *owner.Uid != static_cast<unsigned>(::getuid())) {
      ::close(fd);
      return;
    }
  }
  // Answers leave as they are written, not held for the peer's acknowledgement.
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const bool full = clientCount() >= kMaxClients;
  clients_.push_back(std::make_unique<Client>(commands_, feed_, version_, status_, fd));
  Client* client = clients_.back().get();
  client->measureTimer.setSingleShot(true);
  client->measureTimer.setTimerType(Qt::PreciseTimer);  // "at most 2 s" holds to the millisecond
  client->measureTimer.setInterval(kMeasureWait);
  QObject::connect(&client->measureTimer, &QTimer::timeout, context_.get(), [this, client] {
    if (!client->waiting || client->gone) return;
    client->waiting = false;
    const bool completing = std::exchange(client->completing, false);
    handle(*client, completing ? client->session.completionTimedOut() : client->session.timedOut());
    schedulePump(*client);
  });
  client->partialTimer.setSingleShot(true);
  QObject::connect(&client->partialTimer, &QTimer::timeout, context_.get(), [this, client] {
    if (!client->gone && !client->waiting && !client->closing && client->lines.partial()) drop(*client);
  });
  client->closeTimer.setSingleShot(true);
  QObject::connect(&client->closeTimer, &QTimer::timeout, context_.get(), [this, client] { drop(*client); });
  QObject::connect(&client->readable, &QSocketNotifier::activated, context_.get(), [this, client] {
    if (client->closing)
      discardInput(*client);
    else
      pump(*client);
  });
  QObject::connect(&client->writable, &QSocketNotifier::activated, context_.get(), [this, client] { send(*client); });
  if (full) {
    // One line saying why, then the connection ends.
    client->out = errorText(ErrorCode::TooManyConnections) + "\n";
    beginClose(*client);
    return;
  }
  pump(*client);
}

void ScpiServer::pump(Client& client) {
  if (client.pumping) return;
  client.pumping = true;
  const bool more = pumpLines(client);
  client.pumping = false;
  if (client.gone || client.closing) return;
  if (more) {
    // The turn's share is used: the others go first, then this client goes on
    // where it stopped.
    send(client);
    if (!client.gone) schedulePump(client);
    return;
  }
  // Read on only while answers can be given; the system holds the rest.
  client.readable.setEnabled(!client.inputEnded && !client.waiting && client.out.size() < kWriteBacklog);
  send(client);
  finishIfDone(client);
}

bool ScpiServer::pumpLines(Client& client) {
  char buffer[kReadChunk];
  int lines = 0;
  std::size_t bytes = 0;
  while (!client.gone && !client.closing && !client.waiting && client.out.size() < kWriteBacklog) {
    if (lines >= kLinesPerTurn || bytes >= kBytesPerTurn) return true;
    if (auto line = client.lines.next()) {
      ++lines;
      client.session.setOutputWaiting(!client.out.empty());
      handle(client, client.session.execute(*line));
      continue;
    }
    if (client.inputEnded) {
      // The end of the stream ends the last message too.
      if (auto rest = client.lines.rest()) {
        ++lines;
        client.session.setOutputWaiting(!client.out.empty());
        handle(client, client.session.execute(*rest));
        continue;
      }
      break;
    }
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      client.partialTimer.stop();
      client.lines.append(std::string_view(buffer, static_cast<std::size_t>(n)));
      bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      // The peer ended its sending side: the lines it sent are still answered.
      client.inputEnded = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      drop(client);
      return false;
    }
    if (client.lines.partial() && !client.partialTimer.isActive()) client.partialTimer.start(partialLineWait_);
    break;
  }
  return false;
}

void ScpiServer::handle(Client& client, const Outcome& outcome) {
  if (client.gone) return;
  if (outcome.What == Outcome::Kind::Reply) {
    client.out += outcome.Reply + "\n";
    // Answers of one turn's lines go out together, at the end of the turn.
    if (!client.pumping) send(client);
  } else if (outcome.What == Outcome::Kind::AwaitComplete) {
    // Served when the ticks have served this connection's requests, or at
    // the bound.
    client.waiting = true;
    client.completing = true;
    client.measureTimer.start(completeWait_);
    client.readable.setEnabled(false);
  } else if (outcome.What == Outcome::Kind::AwaitFresh) {
    client.waiting = true;
    client.completing = false;
    client.awaited = outcome.Awaited;
    client.after = outcome.After;
    client.measureTimer.start(kMeasureWait);
    client.readable.setEnabled(false);
  }
}

void ScpiServer::send(Client& client) {
  if (client.gone) return;
  while (!client.out.empty()) {
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      client.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    drop(client);  // the peer is gone for good
    return;
  }
  const bool drained = client.out.empty();
  client.writable.setEnabled(!drained);
  if (!drained) return;
  if (client.closing) {
    // Everything said: end the sending side, then wait for the peer's end.
    ::shutdown(client.fd, SHUT_WR);
    client.readable.setEnabled(true);
    if (!client.closeTimer.isActive()) client.closeTimer.start(kMeasureWait);
    return;
  }
  if (client.pumping || client.pumpDue) return;
  if (!client.waiting && !client.inputEnded) client.readable.setEnabled(true);
  if (client.lines.pending() > 0 || client.inputEnded) schedulePump(client);
}

void ScpiServer::finishIfDone(Client& client) {
  // Every line answered, the text after the last line end among them.
  if (client.gone || client.closing || !client.inputEnded || client.waiting || !client.out.empty()) return;
  ::shutdown(client.fd, SHUT_WR);
  drop(client);
}

void ScpiServer::beginClose(Client& client) {
  client.closing = true;
  client.waiting = false;
  client.completing = false;
  client.measureTimer.stop();
  client.partialTimer.stop();
  client.readable.setEnabled(false);
  client.closeTimer.start(kMeasureWait);  // a client that does not read is cut off
  send(client);
}

void ScpiServer::discardInput(Client& client) {
  char buffer[kReadChunk];
  std::size_t dropped = 0;
  while (!client.gone) {
    // Bounded per turn; the notifier brings the rest on the next one.
    if (dropped >= kDiscardPerTurn) return;
    const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    drop(client);  // the peer has ended too, or is gone
    return;
  }
}

void ScpiServer::deliver(const Reading& reading) {
  if (reading.Kind != ReadingKind::Service) return;
  const bool acquiring = status_.Acquire.Running;
  status_.observeReading(reading);
  status_.observe(commands_.status(), feed_);
  const std::uint64_t served = feed_.serviceCount(reading.Source);
  for (auto& client : clients_) {
    if (client->gone || client->closing || !client->waiting || client->completing ||
        client->awaited != reading.Source || served <= client->after)
      continue;
    client->waiting = false;
    client->measureTimer.stop();
    handle(*client, client->session.fresh(reading));
    schedulePump(*client);
  }
  // An acquisition that just ended completes the *OPC? of its connection;
  // one that goes on holds off the bound of a *OPC? that waits, as a
  // reading of a READ? does.
  if (acquiring != status_.Acquire.Running) {
    complete(commands_.status());
  } else if (acquiring && reading.Source == status_.Acquire.Source) {
    for (auto& client : clients_)
      if (!client->gone && !client->closing && client->completing) client->measureTimer.start(completeWait_);
  }
}

void ScpiServer::complete(const InstrumentState& state) {
  status_.observe(state, feed_);
  for (auto& client : clients_) {
    if (client->gone || client->closing) continue;
    // Every connection takes in the state, so that a request served and then
    // made again by another connection counts as served for this one.
    const bool own = client->session.ownComplete(state);
    if (!client->completing || !own) continue;
    client->measureTimer.stop();
    client->waiting = false;
    client->completing = false;
    handle(*client, client->session.completed());
    schedulePump(*client);
  }
}

void ScpiServer::schedulePump(Client& client) {
  // Lines that came meanwhile run from the event loop, never inside a tick
  // that is publishing a reading. One pump at a time is queued, and reading
  // waits for it, so that a client gets one share a turn.
  if (client.pumpDue) return;
  client.pumpDue = true;
  client.readable.setEnabled(false);
  QTimer::singleShot(0, context_.get(), [this, fd = client.fd, c = &client] {
    for (auto& each : clients_) {
      if (each.get() != c || each->fd != fd || each->gone) continue;
      each->pumpDue = false;
      if (!each->closing) pump(*each);  // a closing client reads again once its answers are out
      return;
    }
  });
}

void ScpiServer::drop(Client& client) {
  if (client.gone) return;
  client.gone = true;
  client.waiting = false;
  client.completing = false;
  client.measureTimer.stop();
  client.partialTimer.stop();
  client.closeTimer.stop();
  client.readable.setEnabled(false);
  client.writable.setEnabled(false);
  ::close(client.fd);
  client.fd = -1;
  if (reapScheduled_) return;
  reapScheduled_ = true;
  QTimer::singleShot(0, context_.get(), [this] { reap(); });
}

void ScpiServer::reap() {
  reapScheduled_ = false;
  std::erase_if(clients_, [](const std::unique_ptr<Client>& client) { return client->gone; });
}

}  // namespace velmora::scpi
