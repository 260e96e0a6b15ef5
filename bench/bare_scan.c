/* bare_scan FILE: the least a scan for containers must do. Maps the whole
 * file, finds each signature with memchr, and runs ISA-L's isal_inflate on
 * every candidate from its DEFLATE data (for a zlib stream, with the
 * Adler-32 behind it checked), counting the output into one buffer; a candidate that decodes
 * whole and passes the rule is taken and its slot skipped. Prints the number
 * taken. Exits 1 when the file cannot be read. */
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define MIN_PACKED 64
#define COUNTING_ROOM (256 * 1024)

static unsigned char room[COUNTING_ROOM];
static struct inflate_state state;

/* Decodes from @p data (@p left bytes); returns the stream's exact length
 * in bytes, or 0 when it does not end whole; *decoded gets its output's
 * length, stopping past @p most. */
static uint64_t trial(const unsigned char* data, uint64_t left, int zlib, uint64_t most,
                      uint64_t* decoded) {
  isal_inflate_init(&state);
  state.crc_flag = zlib ? ISAL_ZLIB_NO_HDR_VER : ISAL_DEFLATE;
  state.next_in = (unsigned char*)data;
  state.avail_in = left > UINT32_MAX ? UINT32_MAX : (uint32_t)left;
  *decoded = 0;
  for (;;) {
    state.next_out = room;
    state.avail_out = COUNTING_ROOM;
    const int result = isal_inflate(&state);
    *decoded += (uint64_t)(state.next_out - room);
    if (result < 0 || *decoded > most) {
      return 0;
    }
    if (state.block_state == ISAL_BLOCK_FINISH) {
      const uint64_t taken = (uint64_t)(state.next_in - data);
      const uint64_t ahead = state.read_in_length > 0 ? (uint64_t)state.read_in_length / 8 : 0;
      return taken - ahead;
    }
    if (state.avail_out != 0) {
      return 0; /* the input ended first */
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: bare_scan FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    perror(argv[1]);
    return 1;
  }
  const uint64_t size = (uint64_t)status.st_size;
  const unsigned char* image = size == 0 ? NULL : mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (size != 0 && image == MAP_FAILED) {
    perror(argv[1]);
    return 1;
  }
  uint64_t found = 0;
  uint64_t at = 0;
  const unsigned char* const end = image + size;
  const unsigned char* game = NULL;
  const unsigned char* zlib = NULL;
  while (at + 2 < size) {
    /* Each signature byte is sought again only once it has been passed. */
    const unsigned char* from = image + at;
    const size_t span = (size_t)(size - at);
    if (game < from) {
      game = memchr(from, 0x11, span);
      game = game == NULL ? end : game;
    }
    if (zlib < from) {
      zlib = memchr(from, 0x78, span);
      zlib = zlib == NULL ? end : zlib;
    }
    const unsigned char* hit = game < zlib ? game : zlib;
    if (hit == end) {
      break;
    }
    const uint64_t offset = (uint64_t)(hit - image);
    at = offset + 1;
    if (offset + 3 > size) {
      break;
    }
    const int kind = hit[0] == 0x11 && hit[1] == 0x72   ? 1
                     : hit[0] == 0x11 && hit[1] == 0x73 ? 2
                     : hit[0] == 0x78 && hit[1] == 0xDA ? 3
                                                        : 0;
    if (kind == 0) {
      continue;
    }
    const uint64_t start = kind == 2 ? 5 : 2;
    if (offset + start >= size) {
      continue;
    }
    const uint64_t field = kind == 2 ? (uint64_t)hit[2] << 16 | hit[3] << 8 | hit[4] : 0;
    if (kind == 2 && field == 0) {
      continue;
    }
    /* A zlib stream's header is passed over as a container's is; ISA-L
     * checks the Adler-32 behind the DEFLATE data. */
    uint64_t decoded = 0;
    const uint64_t skip = start;
    const uint64_t length = trial(hit + skip, size - offset - skip, kind == 3,
                                  kind == 2 ? field : UINT64_MAX, &decoded);
    if (length == 0 || decoded == 0 || (kind == 2 && decoded != field)) {
      continue;
    }
    if (kind == 1) {
      const unsigned type = (hit[2] >> 1) & 3;
      if (type != 2 && !(length >= MIN_PACKED && (type == 1 || (type == 0 && hit[2] <= 1)))) {
        continue;
      }
    }
    ++found;
    at = offset + skip + length;
  }
  printf("%llu\n", (unsigned long long)found);
  return 0;
}
