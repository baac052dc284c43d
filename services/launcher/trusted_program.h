// Whether a program may be started by a root service: nobody but root may be
// able to replace it, so the file and every folder above it must be owned by
// root and writable by nobody else (a root-owned sticky folder such as /tmp
// counts: nobody else can replace what it holds of ours).
#ifndef QZ_SERVICES_LAUNCHER_TRUSTED_PROGRAM_H_
#define QZ_SERVICES_LAUNCHER_TRUSTED_PROGRAM_H_

#include <filesystem>
#include <optional>

namespace qz::services {

// The program's canonical path when `program` resolves to a regular,
// executable file that is, like every folder from "/" down to it, owned by
// root or `owner` and not writable by group or others, folders also
// root-owned and sticky. Otherwise nullopt with
// `error` set (EACCES for an unsafe owner or mode, else the lookup's errno).
std::optional<std::filesystem::path> TrustedProgramPath(const std::filesystem::path& program, uid_t owner, int& error);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_TRUSTED_PROGRAM_H_
