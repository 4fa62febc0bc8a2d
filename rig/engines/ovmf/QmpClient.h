// A client of QEMU's machine protocol (QMP) on the Unix socket a session
// serves it on (QemuOptions::Qmp): commands and their answers, QEMU's
// events passed over. Every wait has a time limit; every failure is a
// QmpError with what went wrong.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace qmp {

struct QmpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class QmpClient {
 public:
  // Connects, retrying until Timeout (QEMU may still be starting) or until
  // ServerAlive says QEMU ended; reads the greeting and leaves the
  // capabilities negotiation.
  QmpClient(const std::filesystem::path &Socket, std::chrono::milliseconds Timeout,
            const std::function<bool()> &ServerAlive);
  ~QmpClient();
  QmpClient(const QmpClient &) = delete;
  QmpClient &operator=(const QmpClient &) = delete;

  // Runs Command and returns its "return" member; QEMU's "error" is a
  // QmpError with its description.
  nlohmann::json Execute(const std::string &Command, const nlohmann::json &Arguments = nlohmann::json::object());
  // Hands QEMU a copy of Fd under Name (getfd), for a later "fd:Name".
  void PassFd(const std::string &Name, int Fd);

 private:
  void Send(const std::string &Line, int Fd);
  nlohmann::json Answer();
  std::string ReadLine();

  int Socket = -1;
  std::string Pending;  // bytes received and not yet taken
};

}  // namespace qmp
