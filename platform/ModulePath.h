#pragma once

#include <string>

namespace vexa::platform {

// Full path of the running program (read once from /proc/self/exe).
// A test may put another path in its place.
std::string programPath();
void setProgramPathForTesting(const std::string& path);

// Full path of the loaded module (program or shared library) that holds the address.
std::string modulePathOf(const void* address);

// The folder part of a path, with its trailing "/"; empty when there is none.
std::string folderOf(const std::string& path);

} // namespace vexa::platform
