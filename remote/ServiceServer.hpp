// The service's side of a window on it: a local (AF_UNIX) socket that only
// the service's own user may open. The socket file is made 0600 in the
// user's runtime folder (0700); each connection's peer is checked with
// SO_PEERCRED and one of another user is refused and closed at once. A
// window says hello first (within kHelloWait, else it is closed); it then
// gets the service's hello (its process number), the latest state and each
// panel's latest reading, and from then on every reading and state the
// service publishes, as frames of remote/ServiceWire. Its commands become
// calls of the service's Commands, as the service's own front ends make
// them. A malformed or oversized frame, or a window that reads so little
// that kMaxBacklog bytes wait for it, closes that connection; the service
// goes on. At most kMaxClients windows at once. Runs on the thread of its
// event loop (the front ends' thread), with its own socket calls.
// Depends on remote/ServiceWire, frontend/, Qt Core and POSIX sockets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "remote/ServiceWire.hpp"

class QObject;
class QSocketNotifier;

namespace velmora::service {

class ServiceServer {
 public:
  static constexpr int kMaxClients = 4;
  static constexpr std::chrono::milliseconds kHelloWait{5000};
  static constexpr std::size_t kMaxBacklog = 4 * 1024 * 1024;
  // Bytes read of one window per turn of the event loop.
  static constexpr std::size_t kBytesPerTurn = 64 * 1024;

  ServiceServer(Commands& commands, ReadingsFeed& readings, StateFeed& states);
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // Listens at path: a socket already there is replaced when it is this
  // user's (the caller holds the instrument's lock, so it is a stale one of
  // an ended service); anything else there is left alone. An empty text, or
  // why it cannot listen (then nothing does).
  std::string start(const std::string& path);
  // Closes every window's connection, stops listening and removes the socket.
  void stop();
  bool running() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // The user whose peers are served (this process's by default; tests set another).
  void setOwner(uid_t uid) { owner_ = uid; }
  int clientCount() const;
  // Connections refused: another user's, or beyond kMaxClients.
  std::uint64_t refusedCount() const { return refused_; }
  // Connections closed for a malformed or oversized frame.
  std::uint64_t malformedCount() const { return malformed_; }

 private:
  struct Client;
  void acceptWaiting();
  void readFrom(Client& client);
  void handle(Client& client, const Message& message);
  void greet(Client& client);
  void queue(Client& client, const std::string& frame);
  void send(Client& client);
  void drop(Client& client);
  void broadcast(const std::string& frame);
  void reap();

  Commands& commands_;
  ReadingsFeed& readings_;
  StateFeed& states_;
  ReadingsFeed::Handle readingsHandle_ = 0;
  StateFeed::Handle statesHandle_ = 0;
  uid_t owner_;
  int fd_ = -1;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint64_t refused_ = 0;
  std::uint64_t malformed_ = 0;
  bool reapScheduled_ = false;
  std::unique_ptr<QObject> context_;  // queued calls end with the server
};

}  // namespace velmora::service
