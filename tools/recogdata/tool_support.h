// What the recognition data tools share: "--name value" arguments and files
// read whole into 4-aligned words (as the engine wants its data image).
#ifndef QZ_TOOLS_RECOGDATA_TOOL_SUPPORT_H_
#define QZ_TOOLS_RECOGDATA_TOOL_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qz::recogdata {

using Args = std::map<std::string, std::string>;

// "--name value" pairs after the command; a name without a value is "1".
Args ParseArgs(int argc, char** argv);

// The value of --name, or `fallback`; throws std::runtime_error when there
// is neither.
std::string Arg(const Args& args, const std::string& name, const std::string& fallback = "");

// The file's bytes in whole words (zero-padded); `size` gets the byte count.
// Throws std::runtime_error when it cannot be read.
std::vector<uint32_t> ReadAlignedFile(const std::string& path, size_t* size = nullptr);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_TOOL_SUPPORT_H_
