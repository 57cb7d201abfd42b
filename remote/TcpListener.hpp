// A listening TCP socket with the event loop watching it: each accepted
// connection is handed over as its descriptor, at most a few a turn of the
// loop (the rest wait in the system's queue, and the level-triggered notifier
// comes back on the next turn, after the other clients and timers had
// theirs). Plain sockets, so that the program needs no network library of the
// toolkit's. Shared by the SCPI server and the metrics page.
// Depends on Qt Core and the POSIX socket calls.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace velmora::scpi {

class TcpListener {
 public:
  // acceptFlags: what accept4 gives each connection (SOCK_CLOEXEC, SOCK_NONBLOCK).
  TcpListener(int acceptsPerTurn, int acceptFlags);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds address (a sockaddr_in or sockaddr_in6; port 0: a free one) and
  // listens: 0, or the errno of the failing call.
  int listen(const sockaddr* address, socklen_t size, int backlog);
  // The loopback address of either family at port.
  static sockaddr_storage loopback(bool ipv6, std::uint16_t port, socklen_t& size);
  std::uint16_t port() const { return port_; }
  // Connections wait in the kernel's queue while not accepting.
  void setAccepting(bool accepting);

  std::function<void(int)> onConnection;

 private:
  void acceptWaiting();

  int acceptsPerTurn_;
  int acceptFlags_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmora::scpi
