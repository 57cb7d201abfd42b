// The remote-control server: SCPI over TCP on the loopback interface only
// (127.0.0.1 and ::1), at most kMaxClients at once, for the program's own
// user only unless told otherwise. It runs on the thread of its event loop
// (the window's), with the same Commands as the window's clicks, which the
// program hands to the instrument's thread; a MEASure query answers when the
// panel's next service is published on the feed (or after kMeasureWait),
// without blocking that thread. All clients share one error queue and one status
// model; *OPC? waits for the requests of its own connection. A client that
// ends its sending side still gets every answer, the text after its last
// line end run as a last line.
// It works in bounded slices: each turn of the loop takes a few connections
// from the queue and a few lines of each client, so that no flood of
// connections or of lines holds the thread, the instrument or another client
// for more than a moment. Depends on remote/ScpiCommands, frontend/, Qt Core,
// the POSIX socket calls (its own reads and writes, so half-closed peers work)
// and Linux's socket diagnostics (who owns a connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Commands.hpp"
#include "frontend/Readings.hpp"
#include "frontend/State.hpp"
#include "remote/ScpiCommands.hpp"
#include "remote/TcpListener.hpp"

class QObject;

namespace velmora::scpi {

// Who owns the peer's end of a TCP connection on this machine, asked of the
// kernel's socket diagnostics (netlink) for that one connection only.
struct PeerOwner {
  // None when it cannot be told: the peer's socket is gone, or closed and
  // lingering without an owner, or the diagnostics cannot be asked.
  std::optional<unsigned> Uid;
  bool LookupUnavailable = false;  // no socket diagnostics here (then nothing is known)
};
PeerOwner peerOwner(int fd);

class ScpiServer {
 public:
  static constexpr int kMaxClients = 4;
  // One turn of the event loop takes at most this many connections from the
  // system's queue (each with its owner looked up) ...
  static constexpr int kAcceptsPerTurn = 16;
  // ... and runs at most this many lines, or reads this many bytes, of one
  // client; then the others, the window and the timers have their turn.
  static constexpr int kLinesPerTurn = 32;
  static constexpr std::size_t kBytesPerTurn = 8192;
  static constexpr std::chrono::milliseconds kMeasureWait{2000};
  // *OPC? and *WAI wait at most this long for their connection's requests
  // (while an acquisition fills, this long after its latest reading); then
  // the line goes on (*OPC? answers 1) with -200 queued.
  static constexpr std::chrono::milliseconds kCompleteWait{10000};
  // A client whose answers pile up unread beyond this is not served until it reads.
  static constexpr std::size_t kWriteBacklog = 16384;
  // A connection holding part of a line that sends nothing for this long is closed.
  static constexpr std::chrono::milliseconds kPartialLineWait{30000};

  // version: the program's version, given in *IDN?.
  // *OPC? is answered once the published state has no request pending.
  ScpiServer(Commands& commands, ReadingsFeed& feed, StateFeed& states, std::string version);
  ~ScpiServer();
  ScpiServer(const ScpiServer&) = delete;
  ScpiServer& operator=(const ScpiServer&) = delete;

  // Listens on the loopback addresses at port (0: a free port the system
  // picks). Returns an empty text, or a one-line message naming the port and
  // why it cannot be bound (then nothing listens). IPv6 missing on the
  // machine is no failure: 127.0.0.1 alone then listens.
  std::string start(std::uint16_t port);
  // As start, at the first port from `first` upward (at most kFreePortTries
  // of them) that no other program holds: for a copy whose port was not
  // named while another copy holds the default. The message of the first
  // port when every one is in use, or of the first other failure.
  std::string startOnFreePort(std::uint16_t first);
  static constexpr int kFreePortTries = 16;
  // Stops listening and closes every client connection.
  void stop();
  // While not accepting, new connections wait in the system's queue.
  void setAccepting(bool accepting);
  bool running() const;
  // The port listened on, 0 when stopped.
  std::uint16_t port() const;
  int clientCount() const;
  // Serve peers of other users of this machine too (refused by default).
  void setAnyUser(bool any) { anyUser_ = any; }
  void setPartialLineWait(std::chrono::milliseconds wait) { partialLineWait_ = wait; }
  void setCompleteWait(std::chrono::milliseconds wait) { completeWait_ = wait; }
  // Connections taken from the system's queue so far, refused ones included.
  std::uint64_t acceptedCount() const { return acceptedCount_; }
  // The most answer bytes any client has not read yet.
  std::size_t largestBacklog() const;
  // The status shared by every client (the error queue among it).
  StatusModel& status() { return status_; }

 private:
  struct Client;
  int startErrno_ = 0;  // errno of the last failed start

  void accept(int fd);
  void pump(Client& client);
  // True when it stopped at the turn's share with more to do.
  bool pumpLines(Client& client);
  void handle(Client& client, const Outcome& outcome);
  void send(Client& client);
  void finishIfDone(Client& client);
  void beginClose(Client& client);
  void discardInput(Client& client);
  void deliver(const Reading& reading);
  void complete(const InstrumentState& state);
  void schedulePump(Client& client);
  void drop(Client& client);
  void reap();

  Commands& commands_;
  ReadingsFeed& feed_;
  StateFeed& states_;
  std::string version_;
  ReadingsFeed::Handle subscription_ = 0;
  StateFeed::Handle stateSubscription_ = 0;
  StatusModel status_;
  bool anyUser_ = false;
  bool lookupWarned_ = false;
  std::uint64_t acceptedCount_ = 0;
  std::chrono::milliseconds partialLineWait_ = kPartialLineWait;
  std::chrono::milliseconds completeWait_ = kCompleteWait;
  std::vector<std::unique_ptr<TcpListener>> listeners_;
  std::vector<std::unique_ptr<Client>> clients_;
  bool reapScheduled_ = false;
  std::unique_ptr<QObject> context_;  // queued calls end with the server
};

}  // namespace velmora::scpi
