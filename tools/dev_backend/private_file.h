#pragma once

#include <string>

namespace vesk::dev {

// Files that hold secrets (the database, the seeded credentials) are owner-only from their first byte:
// created with O_EXCL|O_NOFOLLOW and mode 0600, never reached through a symbolic link.

// Replaces `path` with `content` in one step (a reader never sees half of it) through a fresh private
// temporary file beside it. Throws on failure, leaving `path` as it was.
void writePrivateFile(const std::string& path, const std::string& content);
// The same for a file that holds nothing secret (a certificate): readable by everyone (0644).
void writePublicFile(const std::string& path, const std::string& content);

// Makes `path` an existing owner-only regular file for SQLite to open: creates it empty when missing,
// otherwise checks that it is a regular file of this user (not a link) and takes away others' access.
void preparePrivateFile(const std::string& path);

}  // namespace vesk::dev
