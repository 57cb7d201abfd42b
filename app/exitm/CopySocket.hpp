// The per-user, per-display local socket that marks a running copy. A copy
// claims it before anything else (binding is atomic, so of two copies started
// in the same instant exactly one wins) and serves it once its main window
// exists; a second copy that finds no window connects, asks the first to come
// to the front and ends. Both sides check that the peer runs under the same
// user; the socket file is 0600. Requests are read without blocking: a peer
// that connects and stays silent costs nothing and is dropped after 2 s.
// Depends on POSIX sockets and Qt Core (the socket notifier and a timer of
// the event loop); no widgets.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace velmora {

// <runtimeDir>/Velmora-<uid>-<display>.sock when runtimeDir is an absolute
// folder owned by uid and closed to everyone else, else the same name in /tmp.
// display is the X display name (":0.0" gives "0", "host:10" gives "host_10",
// the screen number left out); without one the name is Velmora-<uid>.sock.
std::string copySocketPath(const char* runtimeDir, uid_t uid, const char* display = nullptr);
// The path for this user and display, from $XDG_RUNTIME_DIR and $DISPLAY
// (else $WAYLAND_DISPLAY).
std::string copySocketPath();

// The copy socket of one instrument: the per-user, per-display path with
// "-<instrument>" before ".sock" (letters, digits and "-" kept, every other
// character as "_"), so that copies for two instruments never meet on it.
// An empty instrument gives the path unchanged.
std::string instrumentSocketPath(const std::string& socketPath, std::string_view instrument);

// Asks the copy listening at path to come to the front. True when a copy of
// this user was listening and the request was sent; false when none listens,
// the path is stale or not ours, or the peer is another user. Waits at most
// about two seconds.
bool askRunningCopy(const std::string& path);

enum class ListenResult {
  kListening,           // listening (also when it already was)
  kOtherCopyListening,  // a live copy of this user holds the socket
  kPathInUse,           // the path is something else, or belongs to another user; left untouched
  kSocketFailed,        // the socket could not be made or bound (errno kept in lastError())
};

class CopyListener {
 public:
  using Activate = std::function<void()>;

  CopyListener();
  ~CopyListener();
  CopyListener(const CopyListener&) = delete;
  CopyListener& operator=(const CopyListener&) = delete;

  // Binds and listens at path without serving yet: requests of other copies
  // wait until listenForCopies. A stale socket of an ended copy is replaced; the
  // check and the bind are made under a lock beside the socket, so that two
  // copies claiming at once never both win.
  ListenResult claimSocket(const std::string& path);
  // Claims path (unless claimed already) and serves it: onActivate runs on the
  // event-loop thread for every request of a copy of this user. When a Qt
  // event loop exists, requests are served from it; otherwise call serveRequests.
  ListenResult listenForCopies(const std::string& path, Activate onActivate);
  // Takes the connections waiting now and reads what their peers have sent;
  // never waits. A connection whose request is incomplete is kept for later
  // calls, at most 2 s.
  void serveRequests();
  // Stops listening and removes the socket file if it is still ours.
  void stopServing();
  // Connections accepted whose request has not come yet.
  std::size_t pendingCount() const;

  bool isListening() const { return fd_ >= 0; }
  int lastError() const { return lastError_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  Activate onActivate_;
  bool serving_ = false;
  struct Pending;
  std::vector<Pending> pending_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> pendingTimer_;  // reads the pending connections while there are any
};

}  // namespace velmora
