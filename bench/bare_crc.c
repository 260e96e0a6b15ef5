/* bare_crc IMAGE FOLDER: the least a rebuild must do. Reads the image and
 * every regular file in FOLDER once, 1 MiB at a time, and computes the
 * CRC-32 of each with zlib's crc32. Prints the number of files read and
 * the CRC-32s folded into one value. Exits 1 when a file cannot be read. */
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#define BUFFER_SIZE (1024 * 1024)

static unsigned char buffer[BUFFER_SIZE];

/* The CRC-32 of the file at @p path in *crc; 0 on success. */
static int crc_of(const char* path, uLong* crc) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  *crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t got = read(fd, buffer, BUFFER_SIZE);
    if (got < 0) {
      perror(path);
      close(fd);
      return 1;
    }
    if (got == 0) {
      break;
    }
    *crc = crc32(*crc, buffer, (uInt)got);
  }
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: bare_crc IMAGE FOLDER\n", stderr);
    return 2;
  }
  uLong crc = 0;
  if (crc_of(argv[1], &crc) != 0) {
    return 1;
  }
  uint64_t folded = crc;
  uint64_t files = 1;
  DIR* folder = opendir(argv[2]);
  if (folder == NULL) {
    perror(argv[2]);
    return 1;
  }
  char path[4096];
  struct dirent* entry;
  while ((entry = readdir(folder)) != NULL) {
    struct stat status;
    if (snprintf(path, sizeof path, "%s/%s", argv[2], entry->d_name) >= (int)sizeof path ||
        lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    if (crc_of(path, &crc) != 0) {
      return 1;
    }
    folded = folded * 31 + crc;
    ++files;
  }
  closedir(folder);
  printf("%llu %016llx\n", (unsigned long long)files, (unsigned long long)folded);
  return 0;
}
