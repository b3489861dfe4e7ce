/*
 * Serves the control socket with one listener thread and one detached thread per client, and hands
 * each request line to the main thread through the event dispatcher. The constructor makes the
 * folder and refuses a path held by a non-socket or by a live gateway. It then binds and starts
 * Listen. Listen accepts clients up to kClientLimit and starts Serve for each; it answers the rest
 * "busy" itself. Serve reads the line, posts the making of the answer, waits a bounded time on the
 * shared condition variable and writes the reply. Everything the threads and posted tasks share
 * lives in one reference-counted Shared, guarded by its mutex.
 */
#include "gateway/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace gateway {
namespace {

using Clock = std::chrono::steady_clock;

// A client beyond the places, told at once so that it can tell a busy gateway from a dead one.
constexpr char kBusyAnswer[] = "error: busy\n";

// Names the path, the failed step and the system's text for `error`, e.g. "control socket
// /run/x/control: cannot bind: Address already in use".
std::runtime_error Failure(const std::string& what, const std::string& path, int error) {
  return std::runtime_error("control socket " + path + ": " + what + ": " + std::strerror(error));
}

// sun_path must hold the path and its terminating zero, so a path of sizeof sun_path bytes or more
// is refused; memcpy copies size+1 bytes to take the zero along.
sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("control socket " + path + ": the path is too long");
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Whether a gateway answers on the socket at `path`.
bool Answered(const std::string& path) {
  // A failure to make the probe counts as nobody answering, which lets the caller take the path
  // over.
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const sockaddr_un address = AddressOf(path);
  // Only a listening socket accepts a connect; a socket file left by a dead process refuses it, so
  // success means a live gateway.
  const bool answered =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return answered;
}

// Waits until `fd` has `events` or `deadline` passes; false at the deadline or on failure.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // Recomputed each round, so an interrupted poll waits only for the time left and does not
    // start a new full wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    // Zero means the deadline passed, and EINTR loops. A hang-up also makes poll return positive,
    // so the caller's recv sees it.
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Reads one request line; its text without the line end, or an error answer in `refusal`.
std::string ReadRequest(int client, std::string& refusal) {
  // One deadline covers the whole request, so a client sending a byte at a time must still finish
  // within kIdleLimit.
  const auto deadline = Clock::now() + ControlSocket::kIdleLimit;
  std::string request;
  // One byte more than the limit, so a single read can show that a line is too long.
  char buffer[ControlSocket::kRequestLimit + 1];
  while (true) {
    if (!WaitFor(client, POLLIN, deadline)) {
      refusal =
          "error: no request within " + std::to_string(ControlSocket::kIdleLimit.count()) + " s\n";
      return "";
    }
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the client shut its writing side; whatever came without a line feed, even
    // nothing, is taken as the request. A read failure ends the same way.
    if (got <= 0) return request;  // the client ended its side: what came is the request
    request.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = request.find('\n');
    // Anything after the first line feed is dropped: one request per connection.
    if (end != std::string::npos) request.resize(end);
    // Checked after cutting at the line feed, so bytes after a short line don't count. 300 bytes
    // with no line feed give a first read of 257, which is over 256 and is refused.
    if (request.size() > ControlSocket::kRequestLimit) {
      refusal = "error: a request is one line of at most " +
                std::to_string(ControlSocket::kRequestLimit) + " bytes\n";
      return "";
    }
    if (end != std::string::npos) break;
  }
  // Drops a CR before the line end, so "status\r\n" reads as "status".
  if (!request.empty() && request.back() == '\r') request.pop_back();
  return request;
}

void WriteAnswer(int client, const std::string& answer) {
  // The answer gets its own idle limit; if the client stops reading, the rest is lost and the
  // connection ends anyway.
  const auto deadline = Clock::now() + ControlSocket::kIdleLimit;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n =
        ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(client, POLLOUT, deadline)) return;
    } else {
      // Zero or a real error: the client is gone and nothing more is sent.
      return;
    }
  }
}

}  // namespace

// Held by the ControlSocket, the listener, each serving thread and each posted task, so it
// outlives any of them. The mutex guards stopping, clients and each Pending result, and changed is
// signalled whenever one of them changes.
struct ControlSocket::Shared {
  EventDispatcher* main_thread = nullptr;
  Answer answer;
  int listen_fd = -1;
  // An eventfd that the destructor writes so that the listener's poll returns.
  int wake_fd = -1;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::set<int> clients;  // descriptors of the clients being served
};

ControlSocket::ControlSocket(std::string path, EventDispatcher& main_thread, Answer answer)
    : path_(std::move(path)), shared_(std::make_shared<Shared>()) {
  shared_->main_thread = &main_thread;
  shared_->answer = std::move(answer);
  // Only the last folder level is made, not its parents; an existing folder is used whatever its
  // mode.
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  if (!folder.empty() && ::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
    throw Failure("cannot make the folder", path_, errno);
  }
  struct stat existing {};
  // lstat rather than stat, so a symbolic link at the path counts as something else and is not
  // followed.
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      throw std::runtime_error("control socket " + path_ + ": something else is there");
    }
    // bind fails on an existing path, so a socket file nobody accepts on is removed first.
    if (Answered(path_)) {
      throw std::runtime_error("control socket " + path_ + ": another gateway answers there");
    }
    ::unlink(path_.c_str());
  }
  const sockaddr_un address = AddressOf(path_);
  // Nonblocking, so accept4 fails at once instead of waiting when no client is pending. On Linux
  // accepted sockets don't inherit this flag.
  shared_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (shared_->listen_fd < 0) throw Failure("no socket", path_, errno);
  shared_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Saves errno before close can change it, and closes both descriptors, so no later failure
  // leaves anything open.
  const auto fail = [&](const char* what) {
    const int error = errno;
    ::close(shared_->listen_fd);
    if (shared_->wake_fd >= 0) ::close(shared_->wake_fd);
    return Failure(what, path_, error);
  };
  if (shared_->wake_fd < 0) throw fail("no wake-up descriptor");
  if (::bind(shared_->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    throw fail("cannot bind");
  }
  // chmod must follow bind, which creates the file; on failure the new file is removed as well.
  if (::chmod(path_.c_str(), 0660) != 0 || ::listen(shared_->listen_fd, 16) != 0) {
    ::unlink(path_.c_str());
    throw fail("cannot listen");
  }
  // The thread gets its own shared pointer, so Shared stays alive while it runs.
  listener_ = std::thread(&ControlSocket::Listen, shared_);
}

ControlSocket::~ControlSocket() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    // Shutdown rather than close: each serving thread owns its descriptor and closes it. Shutdown
    // makes its pending recv, poll or send return at once.
    for (int client : shared_->clients) ::shutdown(client, SHUT_RDWR);
  }
  // Releases any Serve waiting for an answer, since its predicate also checks stopping.
  shared_->changed.notify_all();
  const std::uint64_t one = 1;
  // Makes the eventfd readable, which ends the listener's loop.
  [[maybe_unused]] const ssize_t woken = ::write(shared_->wake_fd, &one, sizeof one);
  listener_.join();
  {
    // The clients end at once now: their reads and writes fail, their waits are over.
    std::unique_lock lock(shared_->mutex);
    // The serving threads are detached and cannot be joined, so this waits until each has taken
    // its client out of the set.
    shared_->changed.wait(lock, [&] { return shared_->clients.empty(); });
  }
  ::close(shared_->listen_fd);
  ::close(shared_->wake_fd);
  ::unlink(path_.c_str());
}

// Runs on the listener thread until the wake descriptor fires or poll fails. It alone owns the
// refused clients, so they need no lock.
void ControlSocket::Listen(std::shared_ptr<Shared> shared) {
  // Clients told "busy", kept until they close their side (or for the idle limit): closing a
  // socket whose request is still unread resets the connection, and the client would lose the
  // answer it has been sent.
  std::vector<std::pair<int, Clock::time_point>> refused;
  // Callers walk indexes downward, so erasing never shifts an entry still to be visited.
  const auto end_refused = [&](std::size_t index) {
    ::close(refused[index].first);
    refused.erase(refused.begin() + static_cast<std::ptrdiff_t>(index));
  };
  while (true) {
    // Rebuilt every round: listen first, wake second, then the refused clients from index 2 in
    // refused's order.
    std::vector<pollfd> watched = {{shared->listen_fd, POLLIN, 0}, {shared->wake_fd, POLLIN, 0}};
    // -1 waits with no end while nobody is refused; otherwise it is the earliest deadline, never
    // below 0. E.g. 400 ms and 900 ms left give 400, and a deadline already past gives 0.
    int timeout_ms = -1;
    for (const auto& [fd, until] : refused) {
      watched.push_back({fd, POLLIN, 0});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      timeout_ms = std::max<int>(0, timeout_ms < 0 ? static_cast<int>(left.count())
                                                   : std::min<int>(timeout_ms, left.count()));
    }
    // On EINTR the revents stay zero as built, so the round only ends refused clients that are
    // overdue.
    if (::poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR) break;
    // Any event on the wake descriptor means the destructor asked to stop.
    if (watched[1].revents != 0) break;
    for (std::size_t i = refused.size(); i-- > 0;) {
      char discard[ControlSocket::kRequestLimit];
      // A refused client is done when it is readable and recv returns 0 or fails. Bytes it still
      // sends are read and dropped, and it stays until its deadline.
      const bool ended = watched[2 + i].revents != 0 &&
                         ::recv(refused[i].first, discard, sizeof discard, MSG_DONTWAIT) <= 0;
      if (ended || Clock::now() >= refused[i].second) end_refused(i);
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // A client that vanished between poll and accept is skipped.
    if (client < 0) continue;
    {
      std::lock_guard lock(shared->mutex);
      // Counted under the lock because Serve threads erase from clients. Once stopping, new
      // clients are told "busy" as well.
      if (!shared->stopping && static_cast<int>(shared->clients.size()) < kClientLimit) {
        shared->clients.insert(client);
        // Detached: the destructor waits for clients to become empty instead of joining.
        std::thread(&ControlSocket::Serve, shared, client).detach();
        continue;
      }
    }
    // After "busy", shutting the write side gives the client end of file. The descriptor stays
    // open until the client closes or kIdleLimit passes.
    WriteAnswer(client, kBusyAnswer);
    ::shutdown(client, SHUT_WR);
    refused.emplace_back(client, Clock::now() + kIdleLimit);
  }
  while (!refused.empty()) end_refused(refused.size() - 1);
}

// Runs on its own detached thread and owns `client`; on every path it ends by closing the
// descriptor and taking it out of clients.
void ControlSocket::Serve(std::shared_ptr<Shared> shared, int client) {
  std::string refusal;
  const std::string request = ReadRequest(client, refusal);
  std::string answer = refusal;
  // Only a read with no refusal goes to the main thread; refusals are answered here without
  // posting.
  if (answer.empty()) {
    struct Pending {
      bool done = false;
      std::string answer;
    };
    // Shared, so the posted task can still write into it after this thread has stopped waiting and
    // returned.
    auto pending = std::make_shared<Pending>();
    shared->main_thread->Post([shared, pending, request] {
      {
        std::lock_guard lock(shared->mutex);
        // Once stopping, no answer is made; the waiting thread is released by stopping instead.
        if (shared->stopping) return;
      }
      // Made outside the lock, so a slow answer holds up none of the socket's threads.
      std::string made = shared->answer(request);
      std::lock_guard lock(shared->mutex);
      pending->answer = std::move(made);
      pending->done = true;
      shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    const bool answered = shared->changed.wait_for(
        lock, kAnswerLimit, [&] { return pending->done || shared->stopping; });
    // done is checked again because the wait can also end on stopping or on the time limit. An
    // answer made after kAnswerLimit is thrown away.
    answer = answered && pending->done ? pending->answer : "error: the gateway is busy\n";
  }
  WriteAnswer(client, answer);
  std::lock_guard lock(shared->mutex);
  // The erase, close and notify all happen under the lock, so the destructor sees the set shrink
  // only once the descriptor is closed.
  shared->clients.erase(client);
  ::close(client);
  shared->changed.notify_all();
}

std::string DefaultControlPath(const std::string& program_name) {
  if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && *runtime) {
    // The service manager may name several, separated by colons: the first is this one's.
    std::string first(runtime);
    // With no colon, find gives npos and substr keeps the whole string; "/run/a:/run/b" gives
    // "/run/a".
    first = first.substr(0, first.find(':'));
    return first + "/control";
  }
  // Only an absolute XDG_RUNTIME_DIR is used; an empty or relative one falls through to /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return std::string(runtime) + "/" + program_name + "/control";
  }
  // The user id keeps users apart in the shared /tmp, e.g. "/tmp/<program>-1000/control".
  return "/tmp/" + program_name + "-" + std::to_string(::getuid()) + "/control";
}

}  // namespace gateway
