// A file's identity from what stat says (POSIX only: included by the POSIX
// file layer, never by shared code).
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "fs/files.h"

/// The identity that @p status gives.
inline FileIdentity identity_from(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  identity.regular = S_ISREG(status.st_mode);
  identity.links = static_cast<std::uint64_t>(status.st_nlink);
  if (identity.regular && status.st_size > 0) {
    identity.measured_length = static_cast<std::int64_t>(status.st_size);
  }
  return identity;
}
