// Linux: two folders swapped in one step by renameat2(RENAME_EXCHANGE),
// which the kernel has had since 3.15 and the C library since glibc 2.28.
#include <fcntl.h>  // AT_FDCWD
#include <stdio.h>  // renameat2, RENAME_EXCHANGE

#include <cerrno>

#include "fs/file_calls_posix.h"
#include "fs/folders.h"

Exchange exchange_folders(const std::string& a, const std::string& b) {
  if (retrying([&] {
        return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      }) == 0) {
    return Exchange::Done;
  }
  // A file system without the exchange says EINVAL (vfat, exFAT, many FUSE
  // and network ones); an old kernel, or a filter in front of it, ENOSYS.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP) {
    return Exchange::Unsupported;
  }
  return Exchange::Failed;
}
