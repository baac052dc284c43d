// Named events that the services pulse for other programs. A waiter creates a
// FIFO named after the event in the services' run folder (owned by root) and
// reads from it; a pulse writes one byte to it, which releases whoever reads
// at that moment. A pulse never creates the event, and when nobody waits it
// does nothing.
#ifndef QZ_SERVICES_LAUNCHER_PULSED_EVENT_H_
#define QZ_SERVICES_LAUNCHER_PULSED_EVENT_H_

#include <filesystem>
#include <string_view>

namespace qz::services {

inline constexpr char kServiceRunFolder[] = "/run/qzhttpserv";

// Pulses the event `name` in `run_folder`; a leading "Global\" is dropped
// from the name. True when a waiter was there to be released. Names that
// would leave the folder, and anything but a FIFO under the name, are
// refused.
bool PulseNamedEvent(const std::filesystem::path& run_folder, std::string_view name);

}  // namespace qz::services

#endif  // QZ_SERVICES_LAUNCHER_PULSED_EVENT_H_
