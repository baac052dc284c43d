// Calls of systemctl, the service manager's command-line client. The real one
// is started directly (no shell) from its fixed path.
#ifndef QZ_SERVICES_LAUNCHER_SYSTEMCTL_H_
#define QZ_SERVICES_LAUNCHER_SYSTEMCTL_H_

#include <string>
#include <vector>

namespace qz::services {

class Systemctl {
 public:
  virtual ~Systemctl() = default;
  // Runs systemctl with `args`; its exit status (-1 when it could not run),
  // and its standard output in `output` when that is not null.
  virtual int Run(const std::vector<std::string>& args, std::string* output) = 0;
};

class SystemSystemctl final : public Systemctl {
 public:
  int Run(const std::vector<std::string>& args, std::string* output) override;
};

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SYSTEMCTL_H_
