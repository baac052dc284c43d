// Pen strokes for the virtual tablet to play: read from a small text file, or
// generated as a test signature.
#ifndef QZ_TOOLS_VTABLET_STROKES_H_
#define QZ_TOOLS_VTABLET_STROKES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vtablet/pad_simulator.h"

namespace qz::vtablet {

// One point per line, "x y pressure" in tablet units; an empty line (or a
// line "-") ends a stroke; text after '#' is a comment. Returns nullopt with
// `*error` naming the line of the first malformed one.
std::optional<std::vector<Stroke>> ParseStrokes(std::string_view text, std::string* error);

// A signature-like set of strokes that fills most of a max_x by max_y pad.
std::vector<Stroke> TestSignature(int max_x, int max_y);

}  // namespace qz::vtablet

#endif  // QZ_TOOLS_VTABLET_STROKES_H_
