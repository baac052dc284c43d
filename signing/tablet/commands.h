// The command reports of each tablet model, byte for byte. Models 1 to 3 take
// feature reports (those of models 2 and 3 end with the sum of their first
// seven bytes); the display pad (model 5) takes 64-byte output reports;
// model 4 takes no commands.
#ifndef QZ_SIGNING_TABLET_COMMANDS_H_
#define QZ_SIGNING_TABLET_COMMANDS_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace qz::tablet {

enum class Command { kEnterSignMode, kClearInk, kLeaveSignMode, kFingerprintMode };

// The command types the driver log names when a feature report fails.
int CommandType(Command command);

// The report of `command` for `model`; empty when the model has no such command.
std::vector<uint8_t> CommandReport(int model, Command command);

inline constexpr size_t kPadReportLength = 64;
inline constexpr size_t kPadTextMaxBytes = 49;

// The display pad's text report: x and y, then at most 49 bytes of `text`
// (ANSI code page bytes, as given).
std::vector<uint8_t> PadTextReport(int x, int y, std::string_view text);

}  // namespace qz::tablet

#endif  // QZ_SIGNING_TABLET_COMMANDS_H_
