#include <systemd/sd-login.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/process_table.h"
#include "services/launcher/console_session.h"
#include "services/launcher/user_environment.h"

namespace qz::services {
namespace {

constexpr char kConsoleSeat[] = "seat0";
// A session process's environment is read only when it is at most this
// long; those of a desktop session hold a few KiB.
constexpr uint64_t kEnvironmentLimit = 64 * 1024;

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

std::string TakeText(char* text) {
  OwnedText owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// XAUTHORITY as the first process of the session that has it was given (the
// display manager sets it for the session it starts).
std::string SessionXauthority(const std::string& session_id, uid_t uid) {
  for (const auto& process : platform::ListProcesses()) {
    if (process.uid != uid) continue;
    char* raw = nullptr;
    if (sd_pid_get_session(process.pid, &raw) < 0 || TakeText(raw) != session_id) continue;
    const std::string environ_path = "/proc/" + std::to_string(process.pid) + "/environ";
    const auto block = platform::ReadBoundedFile(environ_path, kEnvironmentLimit);
    if (!block) continue;
    const std::string_view text(reinterpret_cast<const char*>(block->data()), block->size());
    if (auto value = EnvironmentValue(text, "XAUTHORITY"); value && !value->empty()) return *value;
  }
  return {};
}

}  // namespace

bool LoginManagerSessions::ConsolePresent() {
  char* session = nullptr;
  const int result = sd_seat_get_active(kConsoleSeat, &session, nullptr);
  std::free(session);
  // A seat without an active session answers -ENODATA; a missing seat -ENXIO.
  return result >= 0 || result == -ENODATA;
}

bool LoginManagerSessions::StillActive(const ConsoleSession& session) {
  char* raw_id = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active(kConsoleSeat, &raw_id, &uid) < 0) return false;
  return TakeText(raw_id) == session.id && uid == session.uid;
}

std::optional<ConsoleSession> LoginManagerSessions::ActiveUserSession() {
  char* raw_id = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active(kConsoleSeat, &raw_id, &uid) < 0) return std::nullopt;
  ConsoleSession session;
  session.id = TakeText(raw_id);
  session.uid = uid;

  char* text = nullptr;
  if (sd_session_get_class(session.id.c_str(), &text) < 0 || TakeText(text) != "user") return std::nullopt;
  text = nullptr;
  if (sd_session_get_state(session.id.c_str(), &text) < 0 || TakeText(text) != "active") return std::nullopt;
  text = nullptr;
  if (sd_session_get_type(session.id.c_str(), &text) >= 0) session.type = TakeText(text);
  text = nullptr;
  if (sd_session_get_display(session.id.c_str(), &text) >= 0) session.display = TakeText(text);
  if (!session.display.empty()) session.xauthority = SessionXauthority(session.id, session.uid);
  return session;
}

}  // namespace qz::services
