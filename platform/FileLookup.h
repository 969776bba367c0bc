#pragma once

#include <string>

namespace vexa::platform {

// Finds a file inside one folder ignoring case (names often arrive upper-cased).
// An exact match wins. The name may not hold "/", "\" or "..": nothing outside the
// folder is ever found. Returns the full path, or an empty string.
std::string findFileNoCase(const std::string& folder, const std::string& name);

} // namespace vexa::platform
