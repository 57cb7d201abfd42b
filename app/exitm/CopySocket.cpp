#include "app/exitm/CopySocket.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velmora {

namespace {

constexpr std::string_view kRequest = "VELMORA ACTIVATE\n";
constexpr int kSendTimeoutMs = 2000;
constexpr int kReadTimeoutMs = 1000;

bool fitsSocketPath(const std::string& path) { return !path.empty() && path.size() < sizeof(sockaddr_un::sun_path); }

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

bool peerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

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
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    exists = false;
    return errno == ENOENT;
  }
  exists = true;
  return S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

}  // namespace

std::string fntCopySocketPath(const char* runtimeDir, uid_t uid) {
  const std::string name = "Velmora-" + std::to_string(uid) + ".sock";
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    struct stat info {};
    const std::string path = std::string(runtimeDir) + (std::string_view(runtimeDir).ends_with('/') ? "" : "/") + name;
    if (::stat(runtimeDir, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & 077) == 0 &&
        fitsSocketPath(path)) {
      return path;
    }
  }
  return "/tmp/" + name;
}

std::string fntCopySocketPath() { return fntCopySocketPath(std::getenv("XDG_RUNTIME_DIR"), ::getuid()); }

bool fntAskRunningCopy(const std::string& path) {
  Fd fd;
  if (connectTo(path, fd) != Reach::kThisUser) return false;
  const ssize_t sent = ::send(fd.get(), kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(kRequest.size());
}

CopyListener::CopyListener() = default;

CopyListener::~CopyListener() { sbrStop(); }

ListenResult CopyListener::fntListen(const std::string& path, Activate onActivate) {
  if (isListening()) return ListenResult::kListening;
  lastError_ = 0;
  if (!fitsSocketPath(path)) {
    lastError_ = ENAMETOOLONG;
    return ListenResult::kSocketFailed;
  }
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

  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) {
    lastError_ = errno;
    return ListenResult::kSocketFailed;
  }
  const sockaddr_un address = addressOf(path);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    lastError_ = errno;
    return lastError_ == EADDRINUSE ? ListenResult::kOtherCopyListening : ListenResult::kSocketFailed;
  }
  struct stat info {};
  // Until chmod the file may be open to others; every peer is checked anyway.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 || ::listen(s.get(), 8) != 0) {
    lastError_ = errno;
    ::unlink(path.c_str());
    return ListenResult::kSocketFailed;
  }
  fd_ = s.release();
  path_ = path;
  dev_ = info.st_dev;
  ino_ = info.st_ino;
  onActivate_ = std::move(onActivate);
  if (QCoreApplication::instance() != nullptr) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { sbrServe(); });
  }
  return ListenResult::kListening;
}

void CopyListener::sbrServe() {
  if (!isListening()) return;
  for (;;) {
    Fd connection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) return;  // nothing more waiting (or a failure the next wake-up retries)
    if (!peerIsThisUser(connection.get())) continue;
    pollfd wait{connection.get(), POLLIN, 0};
    if (::poll(&wait, 1, kReadTimeoutMs) != 1) continue;
    char request[64];
    const ssize_t got = ::recv(connection.get(), request, sizeof(request), MSG_DONTWAIT);
    if (got >= static_cast<ssize_t>(kRequest.size()) && std::string_view(request, kRequest.size()) == kRequest &&
        onActivate_) {
      const Activate activate = onActivate_;  // the callback may stop the listener
      activate();
    }
  }
}

void CopyListener::sbrStop() {
  notifier_.reset();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // Remove the file only if no later copy has replaced it with its own.
  struct stat info {};
  if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == dev_ && info.st_ino == ino_) ::unlink(path_.c_str());
  path_.clear();
  onActivate_ = nullptr;
}

}  // namespace velmora
