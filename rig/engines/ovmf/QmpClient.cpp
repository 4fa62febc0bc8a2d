/*
 * Speaks QMP over a Unix stream socket, one JSON object to a line. The constructor connects, takes
 * the greeting and negotiates capabilities, which QEMU requires before other commands. After that
 * Execute and PassFd each write one line through Send and block in Answer, which pulls lines from
 * ReadLine until a reply comes. Requests carry no id, so replies pair with commands by order
 * alone: one command must be answered before the next is sent.
 */
#include "QmpClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace qmp {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr milliseconds kAnswerTimeout{30000};
// The most one line of QEMU's may hold; the longest answers the rig asks
// for (query-migrate) are far below it.
constexpr size_t kMaxLine = 1u << 20;

// Returns a connected socket that the caller must close, or -1 when connect fails, which the
// constructor takes as QEMU not listening yet and tries again. A throw from here ends the retries
// at once.
int ConnectOnce(const std::filesystem::path &Path) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  // sun_path must keep room for the closing zero: with its 108 bytes on Linux, a path of 107 fits
  // and one of 108 is refused.
  if (Path.string().size() >= sizeof Address.sun_path) throw QmpError("QMP: the socket's path is too long: " + Path.string());
  std::strncpy(Address.sun_path, Path.c_str(), sizeof Address.sun_path - 1);
  const int S = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S < 0) throw QmpError(std::string("QMP: socket: ") + std::strerror(errno));
  if (::connect(S, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0) return S;
  ::close(S);
  return -1;
}

}  // namespace

QmpClient::QmpClient(const std::filesystem::path &Path, milliseconds Timeout, const std::function<bool()> &ServerAlive) {
  const auto Deadline = Clock::now() + Timeout;
  while ((Socket = ConnectOnce(Path)) < 0) {
    if (Clock::now() >= Deadline) throw QmpError("QMP: nothing answers on " + Path.string());
    if (!ServerAlive()) throw QmpError("QMP: QEMU ended before its monitor answered");
    std::this_thread::sleep_for(milliseconds(10));
  }
  // With exceptions off, text that is not JSON parses to a discarded value, which is_object turns
  // down.
  const nlohmann::json Greeting = nlohmann::json::parse(ReadLine(), nullptr, false);
  if (!Greeting.is_object() || !Greeting.contains("QMP")) throw QmpError("QMP: no greeting from QEMU");
  Execute("qmp_capabilities");
}

QmpClient::~QmpClient() {
  if (Socket >= 0) ::close(Socket);
}

nlohmann::json QmpClient::Execute(const std::string &Command, const nlohmann::json &Arguments) {
  Send(nlohmann::json{{"execute", Command}, {"arguments", Arguments}}.dump() + "\n", -1);
  return Answer();
}

void QmpClient::PassFd(const std::string &Name, int Fd) {
  Send(nlohmann::json{{"execute", "getfd"}, {"arguments", {{"fdname", Name}}}}.dump() + "\n", Fd);
  Answer();
}

// The line, with Fd (when not -1) beside it as the socket's ancillary data.
void QmpClient::Send(const std::string &Line, int Fd) {
  iovec Data{const_cast<char *>(Line.data()), Line.size()};
  msghdr Message{};
  Message.msg_iov = &Data;
  Message.msg_iovlen = 1;
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))] = {};
  if (Fd >= 0) {
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
    cmsghdr *Header = CMSG_FIRSTHDR(&Message);
    Header->cmsg_level = SOL_SOCKET;
    Header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the padding after the int; CMSG_SPACE, which sized Control, includes it.
    Header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(Header), &Fd, sizeof(int));
  }
  // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that could end the
  // process.
  if (::sendmsg(Socket, &Message, MSG_NOSIGNAL) != static_cast<ssize_t>(Line.size()))
    throw QmpError(std::string("QMP: cannot send to QEMU: ") + std::strerror(errno));
}

// The next answer, the events before it passed over.
nlohmann::json QmpClient::Answer() {
  for (;;) {
    const nlohmann::json Message = nlohmann::json::parse(ReadLine(), nullptr, false);
    if (!Message.is_object()) throw QmpError("QMP: QEMU sent a line that is not a JSON object");
    if (Message.contains("return")) return Message["return"];
    if (Message.contains("error")) throw QmpError("QMP: " + Message["error"].value("desc", std::string("an error")));
  }
}

std::string QmpClient::ReadLine() {
  // One deadline covers the whole line, however many reads it takes; Answer starts a new one for
  // each event it skips.
  const auto Deadline = Clock::now() + kAnswerTimeout;
  for (;;) {
    // One recv may bring several lines or part of one, so what follows the newline stays in
    // Pending for the next call.
    if (const size_t End = Pending.find('\n'); End != std::string::npos) {
      std::string Line = Pending.substr(0, End);
      Pending.erase(0, End + 1);
      return Line;
    }
    if (Pending.size() > kMaxLine) throw QmpError("QMP: a line of QEMU's longer than 1 MiB");
    const auto Left = std::chrono::duration_cast<milliseconds>(Deadline - Clock::now()).count();
    pollfd P{Socket, POLLIN, 0};
    const int Ready = Left > 0 ? ::poll(&P, 1, static_cast<int>(Left)) : 0;
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready == 0) throw QmpError("QMP: QEMU did not answer in time");
    char Buffer[4096];
    const ssize_t Got = ::recv(Socket, Buffer, sizeof Buffer, 0);
    if (Got <= 0) throw QmpError("QMP: QEMU closed its monitor");
    Pending.append(Buffer, static_cast<size_t>(Got));
  }
}

}  // namespace qmp
