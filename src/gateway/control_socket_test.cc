/*
 * Runs a real ControlSocket in a temporary folder and talks to it as clients do, through
 * AskGateway and through a raw socket that sends chosen bytes. A background jthread stands in for
 * the main thread by draining the queue dispatcher, so posted answers run there and the test can
 * check which thread made them. The fixture's answer echoes the request in brackets, which shows
 * exactly which line the socket passed on. The tests cover file mode and type, line ends, the size
 * and silence limits, the bound on clients under a flood, taking over a stale path, and the order
 * in which the default path is chosen.
 */
#include "gateway/control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/queue_dispatcher.h"
#include "fixtures/temp_dir.h"
#include "zorvan-ctl/control_client.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that connects and stays, sending what the test says.
class RawClient {
 public:
  // There is no error check: a failed connect shows in connected(), and later sends and reads
  // simply fail.
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL, so a gateway that has already closed cannot end the test with SIGPIPE.
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Everything until the gateway ends the connection, or what came within `limit`.
  std::string ReadToEnd(std::chrono::milliseconds limit) {
    // Splits the limit into seconds and microseconds; 2500 ms gives 2 s and 500000 µs.
    timeval timeout{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) text.append(buffer, got);
    // The loop ends when the gateway closes (recv returns 0) or when the receive timeout makes
    // recv fail.
    return text;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ControlSocketTest : public ::testing::Test {
 protected:
  // The main thread's side: the test's thread runs the posted answers in the background.
  ControlSocketTest() {
    // RunFor returns every 20 ms, so a stop request is seen soon.
    runner_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) dispatcher_.RunFor(20ms);
    });
  }
  ~ControlSocketTest() override {
    // Reset while the runner is still draining, so posted answers can still run as the socket
    // winds down. The jthread then stops and joins when it is destroyed.
    socket_.reset();
    runner_.request_stop();
  }

  void Listen() {
    socket_ = std::make_unique<ControlSocket>(path_, dispatcher_, [this](const std::string& r) {
      // Records which thread makes the answer; the tests expect the runner's.
      answered_on_ = std::this_thread::get_id();
      return "answer to [" + r + "]\n";
    });
  }

  TempDir folder_;
  // The run folder does not exist yet, so each Listen also makes it.
  const std::string path_ = (folder_ / "run" / "control").string();
  QueueDispatcher dispatcher_;
  std::jthread runner_;
  // Atomic because it is written on the runner thread and read on the test thread.
  std::atomic<std::thread::id> answered_on_;
  std::unique_ptr<ControlSocket> socket_;
};

TEST_F(ControlSocketTest, AnswersOneRequestLineOnTheMainThreadAndEndsTheConnection) {
  Listen();
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // chmod after bind sets the mode exactly, whatever the umask is.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  EXPECT_EQ(AskGateway(path_, "status --json"), "answer to [status --json]\n");
  EXPECT_EQ(answered_on_.load(), runner_.get_id());
  RawClient crlf(path_);
  // A CRLF line end reaches the answer without the CR.
  crlf.Send("status\r\n");
  EXPECT_EQ(crlf.ReadToEnd(5s), "answer to [status]\n");
}

TEST_F(ControlSocketTest, RefusesOverlongAndSilentClients) {
  Listen();
  RawClient overlong(path_);
  // 300 bytes and no line feed: the limit is passed before any line end arrives.
  overlong.Send(std::string(300, 'x'));
  EXPECT_EQ(overlong.ReadToEnd(5s), "error: a request is one line of at most 256 bytes\n");

  RawClient silent(path_);
  const auto start = Clock::now();
  // Sends nothing; the gateway ends it after kIdleLimit, well within the 15 s read limit.
  EXPECT_EQ(silent.ReadToEnd(15s), "error: no request within 1 s\n");
  // A lower bound only, with 100 ms of slack.
  EXPECT_GE(Clock::now() - start, 900ms);
}

// A flood of clients that connect and say nothing takes a handful of places and is refused
// beyond them at once; none of it reaches the main thread.
TEST_F(ControlSocketTest, FloodOfIdleClientsIsBoundedAndStallsNothing) {
  Listen();
  std::vector<std::unique_ptr<RawClient>> flood;
  // All 40 stay silent, so the first kClientLimit keep their places until their idle limit passes.
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawClient>(path_));
  int refused = 0;
  // Only clients past the first kClientLimit are read, since the first ones are being served; each
  // of them should get "busy".
  for (int i = ControlSocket::kClientLimit; i < 40; ++i) {
    if (flood[i]->ReadToEnd(2s) == "error: busy\n") ++refused;
  }
  EXPECT_EQ(refused, 40 - ControlSocket::kClientLimit);
  // Silent clients never get as far as posting, so the dispatcher has received nothing.
  EXPECT_EQ(dispatcher_.posted(), 0);  // none of them asked the main thread for anything
  flood.clear();
  // The places free again once the idle clients have gone.
  EXPECT_TRUE([&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        if (AskGateway(path_, "status") == "answer to [status]\n") return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }());
}

TEST_F(ControlSocketTest, TakesOverAStaleSocketButNotALiveOneOrAFile) {
  Listen();
  // The live listener accepts the probe connect, so building a second socket throws at once.
  EXPECT_THROW(ControlSocket(path_, dispatcher_, [](const std::string&) { return ""; }),
               std::runtime_error);  // another gateway answers there
  socket_.reset();
  // The destructor removes the socket file.
  EXPECT_FALSE(std::filesystem::exists(path_));  // removed at the end

  // A socket left by a gateway that died answers nobody: it is replaced.
  {
    // Bound, never listening and then closed, this socket file is what a dead gateway leaves
    // behind.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  Listen();
  EXPECT_EQ(AskGateway(path_, "status"), "answer to [status]\n");
  socket_.reset();

  // A plain file at the path is refused, not removed.
  std::ofstream(path_) << "notes";
  EXPECT_THROW(Listen(), std::runtime_error);
}

TEST(DefaultControlPath, RuntimeDirectoryThenTheUsersOwnThenTmp) {
  // Sets or clears both variables, then asks; nullptr means unset.
  const auto with = [](const char* runtime, const char* xdg) {
    runtime ? ::setenv("RUNTIME_DIRECTORY", runtime, 1) : ::unsetenv("RUNTIME_DIRECTORY");
    xdg ? ::setenv("XDG_RUNTIME_DIR", xdg, 1) : ::unsetenv("XDG_RUNTIME_DIR");
    return DefaultControlPath("Zorvan_Server");
  };
  const char* saved_runtime = std::getenv("RUNTIME_DIRECTORY");
  const char* saved_xdg = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because the pointers getenv returned may not survive the setenv calls below.
  const std::string keep_runtime = saved_runtime ? saved_runtime : "";
  const std::string keep_xdg = saved_xdg ? saved_xdg : "";
  EXPECT_EQ(with("/run/zorvan-server", "/run/user/0"), "/run/zorvan-server/control");
  // In a colon-separated list only the first directory is used.
  EXPECT_EQ(with("/run/a:/run/b", nullptr), "/run/a/control");
  EXPECT_EQ(with(nullptr, "/run/user/1000"), "/run/user/1000/Zorvan_Server/control");
  EXPECT_EQ(with(nullptr, nullptr),
            "/tmp/Zorvan_Server-" + std::to_string(::getuid()) + "/control");
  // Puts the variables back as they were; unset ones stay unset.
  with(saved_runtime ? keep_runtime.c_str() : nullptr, saved_xdg ? keep_xdg.c_str() : nullptr);
}

}  // namespace
}  // namespace gateway
