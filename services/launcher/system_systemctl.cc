/*
 * Spawns systemctl with a fixed environment, reads its standard output through a pipe to the end,
 * then reaps it for the exit status.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "services/launcher/systemctl.h"

namespace qz::services {
namespace {

constexpr char kSystemctlPath[] = "/usr/bin/systemctl";

}  // namespace

int SystemSystemctl::Run(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> owned = {kSystemctlPath};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string path_entry = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string lang_entry = "LANG=C.UTF-8";
  char* envp[] = {path_entry.data(), lang_entry.data(), nullptr};

  int out[2];
  // Close-on-exec keeps both original pipe ends out of the child; the dup2 copy on standard output
  // stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kSystemctlPath, &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return -1;
  }
  char buffer[512];
  // Reads even when output is null, so a full pipe cannot block the child; the end comes once
  // every write end is closed.
  for (;;) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output) output->append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qz::services
