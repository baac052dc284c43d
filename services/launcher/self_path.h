// The running program's own path, as the service programs install it.
#ifndef QZ_SERVICES_LAUNCHER_SELF_PATH_H_
#define QZ_SERVICES_LAUNCHER_SELF_PATH_H_

#include <cstddef>
#include <filesystem>
#include <optional>

namespace qz::services {

// The executable of this process (/proc/self/exe); nullopt with `error` set
// when it cannot be read or is longer than `max_length` bytes (ENAMETOOLONG).
std::optional<std::filesystem::path> SelfPath(size_t max_length, int& error);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_SELF_PATH_H_
