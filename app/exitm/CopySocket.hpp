// The per-user local socket through which a second copy reaches the first
// where no X display is reachable. The first copy listens once its main window
// exists; a second copy connects, asks it to come to the front and ends. Both
// sides check that the peer runs under the same user; the socket file is 0600.
// Depends on POSIX sockets and Qt Core (the socket notifier of the event loop);
// no widgets.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace velmora {

// <runtimeDir>/Velmora-<uid>.sock when runtimeDir is an absolute folder owned
// by uid and closed to everyone else, else /tmp/Velmora-<uid>.sock.
std::string fntCopySocketPath(const char* runtimeDir, uid_t uid);
// The path for this user, from $XDG_RUNTIME_DIR.
std::string fntCopySocketPath();

// Asks the copy listening at path to come to the front. True when a copy of
// this user was listening and the request was sent; false when none listens,
// the path is stale or not ours, or the peer is another user. Waits at most
// about two seconds.
bool fntAskRunningCopy(const std::string& path);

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

  // Listens at path; onActivate runs on the event-loop thread for every request
  // of a copy of this user. A stale socket of an ended copy is replaced. When a
  // Qt event loop exists, requests are served from it; otherwise call sbrServe.
  ListenResult fntListen(const std::string& path, Activate onActivate);
  // Serves every request waiting now; never blocks for more than a second per
  // connection.
  void sbrServe();
  // Stops listening and removes the socket file if it is still ours.
  void sbrStop();

  bool isListening() const { return fd_ >= 0; }
  int lastError() const { return lastError_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  Activate onActivate_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmora
