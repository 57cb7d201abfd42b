/*
 * Marks a running copy with a listening local socket and carries one fixed request line to it from
 * a later copy. A claim probes the path under a lock file, removes a socket that nobody answers
 * on, then binds and listens, keeping the descriptor and the file's identity for the later
 * removal. Serving is a separate step: connections are accepted into a pending list, each pass
 * reads them without blocking, and callbacks run only once the list has been worked through. With
 * a Qt application object a notifier and a timer drive the passes; without one the caller must.
 */
#include "app/exitm/CopySocket.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "app/exitm/InstrumentLock.hpp"

namespace velmora {

// Owns fd as a plain number with no destructor, so every place that drops an entry closes it
// first.
struct CopyListener::Pending {
  int fd = -1;
  std::string received;
  std::chrono::steady_clock::time_point since;
};

namespace {

// The whole protocol: 17 bytes, newline included, with no reply.
constexpr std::string_view kRequest = "VELMORA ACTIVATE\n";
constexpr int kSendTimeoutMs = 2000;
constexpr auto kPendingLimit = std::chrono::seconds(2);  // a silent peer is dropped after this
constexpr std::size_t kMaxPending = 16;
// The notifier watches only the listening socket, so bytes that arrive later on an accepted
// connection are found by this poll.
constexpr int kPendingPollMs = 50;
constexpr int kLockWaitMs = 3000;

// Strictly smaller, to leave room for the terminating zero: with the 108 bytes of Linux, 107 is
// the longest path.
bool fitsSocketPath(const std::string& path) { return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path); }

// The path must have passed fitsSocketPath: the copy below takes its length on trust, terminating
// zero included.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Asks the kernel, not the peer, whose process is at the other end; a failed query counts as
// another user.
bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// kNobody covers every failure before a peer is known, a path too long included. Only kThisUser
// hands the connection to the caller.
enum class Reach { kThisUser, kOtherUser, kNobody };

// Connects with bounded waits; fd receives the connection when one was made.
Reach connectTo(const std::string& path, Fd& fd) {
  if (!fitsSocketPath(path)) return Reach::kNobody;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return Reach::kNobody;
  // A full backlog would block connect and write; the send timeout bounds both.
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  const sockaddr_un address = addressOf(path);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return Reach::kNobody;
  if (!peerIsThisUser(s.get())) return Reach::kOtherUser;
  fd.reset(s.release());
  return Reach::kThisUser;
}

// A path fit for our socket: absent, or a socket of this user.
bool pathIsOursOrFree(const std::string& path, bool& exists) {
  // lstat judges a symbolic link itself, not its target, so a link is refused as not being a
  // socket.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    exists = false;
    // Any other error, such as a folder that may not be searched, says nothing about the path, so
    // it is not taken as free.
    return errno == ENOENT;
  }
  exists = true;
  return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

// Holds an exclusive lock on <socket>.lock for the check-and-bind of a claim,
// so that no copy takes a socket that another has bound but not yet made
// listen for stale. Waits a bounded time; without the lock the claim goes on.
class ClaimLock {
 public:
  explicit ClaimLock(const std::string& socketPath) : path_(socketPath + ".lock") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    for (;;) {
      const LockAttempt attempt = tryLockFile(path_);
      if (attempt.Fd >= 0) {
        fd_ = attempt.Fd;
        return;
      }
      // Only a busy lock is worth waiting for. On any other error fd_ stays -1 and the destructor
      // has nothing to release.
      if (!attempt.Busy || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~ClaimLock() { releaseLockFile(fd_, path_); }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// The display part of a socket name: host and display number, no screen.
std::string displayPart(std::string_view display) {
  // The dot is searched for after the last colon, so dots in a host name survive the cut:
  // "my.host:10.0" becomes "my.host:10", then "my_host_10". A name without a colon, such as
  // "wayland-0", is not cut.
  const std::size_t colon = display.rfind(':');
  if (colon != std::string_view::npos) {
    const std::size_t dot = display.find('.', colon);
    if (dot != std::string_view::npos) display = display.substr(0, dot);
    if (colon == 0) display.remove_prefix(1);
  }
  std::string part;
  for (const char c : display) {
    // A slash also turns into "_", so the display name cannot add a folder to the path.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    part += plain ? c : '_';
  }
  return part;
}

}  // namespace

std::string copySocketPath(const char* runtimeDir, uid_t uid, const char* display) {
  const std::string shown = display != nullptr ? displayPart(display) : std::string();
  const std::string name = "Velmora-" + std::to_string(uid) + (shown.empty() ? "" : "-" + shown) + ".sock";
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    struct stat info {};
    const std::string path = std::string(runtimeDir) + (std::string_view(runtimeDir).ends_with('/') ? "" : "/") + name;
    // Any permission bit for group or others rejects the folder: 0700 passes, 0750 does not. A
    // path too long for a socket address falls back to /tmp as well.
    if (::stat(runtimeDir, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0 &&
        fitsSocketPath(path)) {
      return path;
    }
  }
  return "/tmp/" + name;
}

std::string copySocketPath() {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset.
  if (display == nullptr || display[0] == '\0') display = std::getenv("WAYLAND_DISPLAY");
  return copySocketPath(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), display);
}

std::string instrumentSocketPath(const std::string& socketPath, std::string_view instrument) {
  const std::string_view end = ".sock";
  if (instrument.empty() || !std::string_view(socketPath).ends_with(end)) return socketPath;
  // "/tmp/Velmora-1000-0.sock" with instrument "A/1" gives "/tmp/Velmora-1000-0-A_1.sock". Only
  // the first 64 bytes of the instrument count, which bounds the length.
  std::string path = socketPath.substr(0, socketPath.size() - end.size()) + "-";
  for (const char c : instrument.substr(0, 64)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    path += plain ? c : '_';
  }
  return path + std::string(end);
}

bool askRunningCopy(const std::string& path) {
  Fd fd;
  if (connectTo(path, fd) != Reach::kThisUser) return false;
  // MSG_NOSIGNAL turns a peer that has just closed into an error here instead of a SIGPIPE that
  // would end this process.
  const ssize_t sent = ::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(kRequest.size());
}

// Constructor and destructor are defined here because the members need Pending and the Qt classes
// as complete types.
CopyListener::CopyListener() = default;

CopyListener::~CopyListener() { stopServing(); }

std::size_t CopyListener::pendingCount() const { return pending_.size(); }

ListenResult CopyListener::claimSocket(const std::string& path) {
  if (isListening()) return ListenResult::kListening;
  lastError_ = 0;
  if (!fitsSocketPath(path)) {
    lastError_ = ENAMETOOLONG;
    return ListenResult::kSocketFailed;
  }
  // Held until the function returns, so it covers the probe, the unlink, the bind and the listen.
  const ClaimLock lock(path);
  bool exists = false;
  if (!pathIsOursOrFree(path, exists)) return ListenResult::kPathInUse;
  if (exists) {
    Fd probe;
    switch (connectTo(path, probe)) {
      case Reach::kThisUser: return ListenResult::kOtherCopyListening;  // closing without a request asks for nothing
      case Reach::kOtherUser: return ListenResult::kPathInUse;
      case Reach::kNobody:
        ::unlink(path.c_str());  // left behind by a copy that ended without cleaning up
        break;
    }
  }

  // Non-blocking, so that the accept loop in serveRequests ends when no connection waits.
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) {
    lastError_ = errno;
    return ListenResult::kSocketFailed;
  }
  const sockaddr_un address = addressOf(path);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    lastError_ = errno;
    // The path was free a moment ago, so another copy bound it in between, which can happen when
    // the lock was not obtained.
    return lastError_ == EADDRINUSE ? ListenResult::kOtherCopyListening : ListenResult::kSocketFailed;
  }
  struct stat info {};
  // Until chmod the file may be open to others; every peer is checked anyway.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 || ::listen(s.get(), 8) != 0) {
    // Saved before unlink can overwrite errno.
    lastError_ = errno;
    ::unlink(path.c_str());
    return ListenResult::kSocketFailed;
  }
  // Members are set only after every step has worked, so a failed claim leaves isListening()
  // false.
  fd_ = s.release();
  path_ = path;
  dev_ = info.st_dev;
  ino_ = info.st_ino;
  return ListenResult::kListening;
}

ListenResult CopyListener::listenForCopies(const std::string& path, Activate onActivate) {
  if (serving_) return ListenResult::kListening;
  const ListenResult claimed = claimSocket(path);
  if (claimed != ListenResult::kListening) return claimed;
  // Both must be set before serveRequests below, which returns at once while serving_ is false.
  serving_ = true;
  onActivate_ = std::move(onActivate);
  if (QCoreApplication::instance() != nullptr) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { serveRequests(); });
    pendingTimer_ = std::make_unique<QTimer>();
    pendingTimer_->setInterval(kPendingPollMs);
    QObject::connect(pendingTimer_.get(), &QTimer::timeout, [this] { serveRequests(); });
  }
  // Requests that came while the copy was still starting are served at once.
  serveRequests();
  return ListenResult::kListening;
}

void CopyListener::serveRequests() {
  if (!isListening() || !serving_) return;
  for (;;) {
    Fd connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0) break;  // nothing more waiting (or a failure the next wake-up retries)
    if (!peerIsThisUser(connection.get())) continue;
    if (pending_.size() >= kMaxPending) {
      ::close(pending_.front().fd);
      pending_.erase(pending_.begin());
    }
    pending_.push_back({connection.release(), {}, std::chrono::steady_clock::now()});
  }
  // Requests are only counted in the loop: a callback may call stopServing, which clears the list
  // being walked.
  int requests = 0;
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pending_.size();) {
    Pending& p = pending_[i];
    char chunk[64];
    ssize_t got = 0;
    // A request may come in pieces, so bytes add up over calls; the size test keeps received at
    // 127 bytes or fewer.
    while ((got = ::recv(p.fd, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0 && p.received.size() < 64) {
      p.received.append(chunk, static_cast<std::size_t>(got));
    }
    const bool complete = p.received.size() >= kRequest.size();
    // EAGAIN and EINTR only mean nothing could be read now. An asker that sends and closes at once
    // is both complete and ended, and still counts.
    const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    if (complete || ended || now - p.since >= kPendingLimit) {
      if (complete && std::string_view(p.received).substr(0, kRequest.size()) == kRequest) ++requests;
      ::close(p.fd);
      // The next entry moves into position i, so i advances only in the other branch.
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (pendingTimer_) {
    if (pending_.empty()) {
      pendingTimer_->stop();
    } else if (!pendingTimer_->isActive()) {
      pendingTimer_->start();
    }
  }
  // serving_ is tested before each call, so a callback that stops the listener also cancels the
  // requests left.
  for (int r = 0; r < requests && serving_ && onActivate_; ++r) {
    const Activate activate = onActivate_;  // the callback may stop the listener
    activate();
  }
}

void CopyListener::stopServing() {
  // The timer is only stopped: stopServing may run inside its own timeout.
  if (pendingTimer_) pendingTimer_->stop();
  // Removed before fd_ is closed, so that it does not watch a closed descriptor.
  notifier_.reset();
  for (const Pending& p : pending_) ::close(p.fd);
  pending_.clear();
  serving_ = false;
  onActivate_ = nullptr;
  // A repeated call, or one without a claim, ends here.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // Remove the file only if no later copy has replaced it with its own.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == dev_ && info.st_ino == ino_) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace velmora
