// Installing, stopping and removing the "QZHTTPServ" service. The service
// manager is systemd: installing writes a unit file to etc/systemd/system
// under a root folder ("/" in production), and systemctl, when one is given,
// loads, enables, starts and stops the unit. Messages go to `out` as the
// service programs print them; a failure that concerns a file names it
// ("OpenSCManager failed - <folder>: <reason> (0x<errno>)").
#ifndef QZ_SERVICES_LAUNCHER_SERVICE_UNIT_H_
#define QZ_SERVICES_LAUNCHER_SERVICE_UNIT_H_

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "services/launcher/systemctl.h"

namespace qz::services {

inline constexpr char kServiceName[] = "QZHTTPServ";

// "message (0xcode)" for an errno value, as the service programs print errors.
std::string FormatLastError(int error);

// The unit file text for a service that runs `program` (an absolute path
// without quotes, backslashes or control characters) as `account` (root when
// empty), or nullopt for a path or an account name the unit cannot hold
// safely.
std::optional<std::string> ServiceUnitText(const std::filesystem::path& program, const std::string& account = {});

class ServiceUnit {
 public:
  // `systemctl` may be null: then only the unit file is handled (tests, or an
  // install into a root other than "/"). `program_owner` is the owner the
  // installed program and its folders must have.
  ServiceUnit(std::filesystem::path root, Systemctl* systemctl, base::Sleeper& sleeper, std::ostream& out,
              uid_t program_owner = 0);

  // Writes the unit for `program`, run as `account` (root when empty). It is
  // refused when the unit exists already, the program could be replaced by
  // another user, or the account name is not a plain user name. With
  // `start_now` the unit is also enabled and started, else only enabled.
  // True when the unit was written.
  bool Install(const std::filesystem::path& program, bool start_now, const std::string& account = {});

  // Starts the installed service and waits while it reads as starting. True
  // when it ended running.
  bool Start();

  // Stops the service and waits while it reads as stopping. True when it
  // ended stopped.
  bool Stop();

  // Stops the service, then disables and deletes the unit. True when deleted.
  bool Remove();

  std::filesystem::path unit_path() const;

 private:
  enum class StopResult { kMissing, kRefused, kStopped, kFailed };
  StopResult StopAndWait();
  std::string ActiveState();  // as systemctl reads it; empty when unknown

  std::filesystem::path root_;
  Systemctl* systemctl_;
  base::Sleeper& sleeper_;
  std::ostream& out_;
  uid_t program_owner_;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SERVICE_UNIT_H_
