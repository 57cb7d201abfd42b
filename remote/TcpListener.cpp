/*
 * Opens a non-blocking listening socket, lets Qt's event loop report waiting connections, and
 * passes their descriptors to onConnection. Set onConnection before the loop runs, since a
 * connection accepted without it is closed at once.
 */
#include "remote/TcpListener.hpp"

#include <QObject>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

namespace velmora::scpi {

TcpListener::TcpListener(int acceptsPerTurn, int acceptFlags)
    : acceptsPerTurn_(acceptsPerTurn), acceptFlags_(acceptFlags) {}

// The notifier goes first, so that Qt does not watch a descriptor number that is already closed.
TcpListener::~TcpListener() {
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

sockaddr_storage TcpListener::loopback(bool ipv6, std::uint16_t port, socklen_t& size) {
  sockaddr_storage address{};
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    size = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    size = sizeof a;
  }
  return address;
}

int TcpListener::listen(const sockaddr* address, socklen_t size, int backlog) {
  // Non-blocking, so that accept4 ends acceptWaiting with EAGAIN on an empty queue instead of
  // stopping the event loop.
  fd_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return errno;
  const int on = 1;
  // A port left in TIME_WAIT by the last run may be taken again at once.
  (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Without this an IPv6 wildcard socket could take the IPv4 port as well and collide with an IPv4
  // listener.
  if (address->sa_family == AF_INET6) (void)::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd_, address, size) != 0 || ::listen(fd_, backlog) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    return err;
  }
  sockaddr_storage bound{};
  socklen_t boundSize = sizeof bound;
  // With port 0 the kernel chose the port, so port() must report the bound one.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundSize) == 0) {
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { acceptWaiting(); });
  return 0;
}

void TcpListener::setAccepting(bool accepting) {
  if (notifier_) notifier_->setEnabled(accepting);
  if (accepting) acceptWaiting();
}

void TcpListener::acceptWaiting() {
  // Interrupted and aborted accepts use up a turn too, which keeps the loop bounded.
  for (int turn = 0; turn < acceptsPerTurn_; ++turn) {
    const int client = ::accept4(fd_, nullptr, nullptr, acceptFlags_);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waiting (EAGAIN), or no descriptor left: the next activation tries again
    }
    // The callback owns the descriptor from here on.
    if (onConnection) {
      onConnection(client);
    } else {
      ::close(client);
    }
  }
}

}  // namespace velmora::scpi
