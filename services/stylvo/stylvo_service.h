// The Stylvo service: starts the session launcher, ends the started program
// when the service stops, and starts a new launcher after every change of
// the console session.
#ifndef QZ_SERVICES_STYLVO_STYLVO_SERVICE_H_
#define QZ_SERVICES_STYLVO_STYLVO_SERVICE_H_

#include <mutex>
#include <thread>
#include <vector>

#include "base/event.h"
#include "services/launcher/launcher.h"
#include "services/launcher/service_log.h"
#include "services/stylvo/nt_service.h"

namespace qz::services {

class CStylvo final : public CNTService {
 public:
  CStylvo(ServiceEnvironment environment, Launcher& launcher, ServiceLog& log);
  ~CStylvo() override;

  void Run() override;
  void OnStop() override;
  // Ends the program of the old session and, after 1000 ms, starts a new
  // launcher. Ignored once the service is stopping.
  void OnSessionChange() override;
  // -d shows the log on the console as well.
  void OnDebugRun(bool with_console) override;

 private:
  void StartLauncherThread();
  void JoinLauncherThreads();

  Launcher& launcher_;
  ServiceLog& log_;
  base::ManualResetEvent serviceStopEvent_;
  std::mutex threads_mutex_;
  std::vector<std::thread> launcher_threads_;  // guarded by threads_mutex_
};

}  // namespace qz::services

#endif  // QZ_SERVICES_STYLVO_STYLVO_SERVICE_H_
