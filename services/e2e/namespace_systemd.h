// A real systemd for end-to-end tests: booted as the first process of new
// PID, mount, cgroup and network namespaces (boot_systemd.sh lays out what it
// sees), with the journal, the system bus and the login manager. Commands
// run inside through nsenter.
//
// The namespace never outlives its owner: Shutdown (and the destructor) end
// it with SIGKILL to its first process, which ends every process inside; if
// the test process dies first, the kernel sends the same signal to that
// process (its parent-death signal). systemd ignores SIGTERM there.
#ifndef QZ_SERVICES_E2E_NAMESPACE_SYSTEMD_H_
#define QZ_SERVICES_E2E_NAMESPACE_SYSTEMD_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qz::services::e2e {

struct CommandResult {
  int status = -1;     // exit status; -1 when it did not end normally or in time
  std::string output;  // standard output and standard error, interleaved
};

// A command that keeps running inside until Stop (or the namespace's end).
class BackgroundCommand {
 public:
  BackgroundCommand() = default;
  BackgroundCommand(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~BackgroundCommand() { Stop(); }
  BackgroundCommand(BackgroundCommand&& other) noexcept;
  BackgroundCommand& operator=(BackgroundCommand&& other) noexcept;

  // The next line it prints (without the line end), waiting up to `timeout`;
  // empty when none came.
  std::string ReadLine(std::chrono::milliseconds timeout);
  // All it prints until it closes its output, waiting up to `timeout`.
  std::string ReadToEnd(std::chrono::milliseconds timeout);
  // Closes its standard input and waits (up to 10 s) for it to end; its exit status.
  int Stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;

  // Reads what is there within `timeout` into pending_; false at the end of the output.
  bool ReadMore(std::chrono::milliseconds timeout);
};

class NamespaceSystemd {
 public:
  // Boots systemd and waits until it reports the boot finished.
  NamespaceSystemd();
  ~NamespaceSystemd();
  NamespaceSystemd(const NamespaceSystemd&) = delete;
  NamespaceSystemd& operator=(const NamespaceSystemd&) = delete;

  // Non-empty when this machine cannot create the namespaces (the test skips).
  const std::string& unsupported() const { return unsupported_; }
  // Non-empty when the boot failed: what went wrong.
  const std::string& failure() const { return failure_; }
  bool running() const { return unsupported_.empty() && failure_.empty(); }

  // Runs `command` inside as root with a plain environment, feeding it `input`;
  // gives up (status -1) after `timeout`.
  CommandResult Run(const std::vector<std::string>& command, const std::string& input = {},
                    std::chrono::seconds timeout = std::chrono::seconds(60)) const;
  // Starts `command` inside and leaves it running; its standard input is a pipe.
  BackgroundCommand Start(const std::vector<std::string>& command) const;

  // Makes the host file `file` readable inside; the path it has there.
  std::filesystem::path Share(const std::filesystem::path& file, const std::string& name) const;

  // Host process ids of the processes in `unit`'s control group (system.slice).
  std::vector<pid_t> UnitProcesses(const std::string& unit) const;

  // Runs `work` on a thread that has joined the namespace's network.
  void InNetwork(const std::function<void()>& work) const;

  // Ends the namespace (SIGKILL to its first process) and cleans up. True when
  // no process was left behind: the namespace's control group could be removed.
  bool Shutdown();

 private:
  std::vector<std::string> EnterCommand(const std::vector<std::string>& command) const;
  pid_t Spawn(const std::vector<std::string>& command, int input, int output) const;

  std::filesystem::path work_;
  std::filesystem::path cgroup_;  // the namespace's root control group, host path
  pid_t init_ = -1;               // systemd, host pid
  std::string unsupported_;
  std::string failure_;
};

}  // namespace qz::services::e2e

#endif  // QZ_SERVICES_E2E_NAMESPACE_SYSTEMD_H_
