// Systems without a call that swaps two folders in one step: the caller
// renames one aside and the other in.
#include <cerrno>

#include "fs/folders.h"

Exchange exchange_folders(const std::string&, const std::string&) {
  errno = ENOTSUP;
  return Exchange::Unsupported;
}
