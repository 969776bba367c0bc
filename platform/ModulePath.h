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

// The folder `name` beside the folder of `path`, without a trailing "/": "/a/b/c.so" gives
// "/a/name"; empty when the path has no folder.
std::string folderBeside(const std::string& path, const std::string& name);

} // namespace vexa::platform
