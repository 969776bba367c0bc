#pragma once

#include <string>

struct stat;

// Replaces the file's contents with the bytes: the bytes go to a temporary file in the same
// folder, which is flushed to disk and renamed over the file. Every write, the flush and the
// rename are checked; on false the old file is as it was and no temporary file is left. The
// new file keeps the permissions of the one it replaces. What the process holds of the old
// file (parsed INI contents) is dropped; written, when given, receives the status of the
// new file as it was right after the rename (zeroed in the unlikely case that it cannot be
// taken).
bool replaceFileContents(const std::string& path, const std::string& bytes,
                         struct stat* written = nullptr);
