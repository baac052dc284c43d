// The Stylvo service: starts the session launcher, ends the started program
// when the service stops, and starts a new launcher after every change of
// the console session. One launcher runs at a time: a session change ends
// the older one (and its program) before the new one starts.
#ifndef QZ_SERVICES_STYLVO_STYLVO_SERVICE_H_
#define QZ_SERVICES_STYLVO_STYLVO_SERVICE_H_

#include <atomic>
#include <mutex>
#include <thread>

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
  // Ends the older launcher and the program of the old session and, after
  // 1000 ms, starts a new launcher. Ignored once the service is stopping.
  void OnSessionChange() override;
  // -d shows the log on the console as well.
  void OnDebugRun(bool with_console) override;

 private:
  void StartLauncherThread();
  // Ends the running launcher, if any: stops its rounds, ends its program and
  // joins its thread.
  void EndLauncher();

  Launcher& launcher_;
  ServiceLog& log_;
  base::ManualResetEvent serviceStopEvent_;
  std::atomic<bool> stopping_{false};
  std::mutex thread_mutex_;   // held while the launcher thread is replaced or ended
  std::thread launcher_thread_;  // guarded by thread_mutex_
};

}  // namespace qz::services

#endif  // QZ_SERVICES_STYLVO_STYLVO_SERVICE_H_
