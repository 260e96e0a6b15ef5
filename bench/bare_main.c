/* bare unpack|pack FILE...: for each FILE, opens it, reads it through a
 * 256 KiB buffer, inflates a 1172 or 1173 container raw (or deflates plain
 * data at level 9 into a 1172 container), writes the result through a
 * 256 KiB buffer to a new file beside it (NAME.bin, or NAME.1172) and closes
 * both. One process loops over all the files. Exits 1 at the first failure. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include "bare.h"

/* Shared by every file in turn; bytes of the previous file stay behind until a read overwrites
   them. */
static unsigned char in_buffer[BARE_BUFFER];
static unsigned char out_buffer[BARE_BUFFER];

/* Returns 1 so that callers can pass it straight on, in the end as the exit status. */
static int fail(const char* file, const char* what) {
  fprintf(stderr, "bare: %s: %s\n", file, what);
  return 1;
}

/* NAME.EXT for the input path NAME.anything (or NAME without a dot). */
static void output_name(const char* input, const char* extension, char* name, size_t size) {
  const char* slash = strrchr(input, '/');
  /* Searching from the last slash keeps a dot in a folder name from being taken for the extension:
     "dir.d/big16.1172" gives a stem of 11 characters and "dir.d/big16.bin", while "dir.d/data"
     keeps its full length. */
  const char* dot = strrchr(slash != NULL ? slash : input, '.');
  const size_t stem = dot != NULL ? (size_t)(dot - input) : strlen(input);
  snprintf(name, size, "%.*s%s", (int)stem, input, extension);
}

/* Loops because write may take fewer bytes than asked; a length of 0 succeeds without a call. */
static int write_all(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written <= 0) {
      return -1;
    }
    data += written;
    length -= (size_t)written;
  }
  return 0;
}

static int unpack(struct bare_inflater* inflater, const char* path, int in, int out) {
  bare_inflater_reset(inflater);
  int first = 1;
  int status = 0;
  while (status == 0) {
    const ssize_t got = read(in, in_buffer, sizeof in_buffer);
    /* Reaching the end of the file here is a failure, since the loop stops by itself once the
       final block is decoded. */
    if (got <= 0) {
      return fail(path, got < 0 ? "read failed" : "ends before its final block");
    }
    const unsigned char* next_in = in_buffer;
    size_t in_left = (size_t)got;
    if (first) {
      /* A second byte of 0x73 marks the long header, 2 bytes plus a 3-byte length that is skipped
         unchecked; otherwise 2 bytes are skipped. The size test comes first so that a 1-byte read
         does not look at a stale byte. */
      const size_t header = in_left >= 2 && in_buffer[1] == 0x73 ? 5 : 2;
      if (in_left < header) {
        return fail(path, "too short");
      }
      next_in += header;
      in_left -= header;
      first = 0;
    }
    do {
      unsigned char* next_out = out_buffer;
      size_t out_left = sizeof out_buffer;
      status = bare_inflate(inflater, &next_in, &in_left, &next_out, &out_left);
      if (status < 0) {
        return fail(path, "invalid data");
      }
      /* Written before the status is acted on, because the call that returns 1 can also deliver
         the last bytes. */
      if (write_all(out, out_buffer, sizeof out_buffer - out_left) != 0) {
        return fail(path, "write failed");
      }
      /* Room left over means the decoder needs more input. A full buffer may hide pending output,
         so it is called again even when in_left is 0. */
      if (out_left != 0) {
        break;
      }
    } while (status == 0);
  }
  return 0;
}

static int pack(z_stream* stream, const char* path, int in, int out) {
  /* Starts a new stream but keeps the level, raw framing and memory set up in main. */
  deflateReset(stream);
  static const unsigned char header[2] = {0x11, 0x72};
  if (write_all(out, header, sizeof header) != 0) {
    return fail(path, "write failed");
  }
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const ssize_t got = read(in, in_buffer, sizeof in_buffer);
    if (got < 0) {
      return fail(path, "read failed");
    }
    /* Only an empty read asks for the finish, so the last round has no new input. An empty file
       goes straight there and still gets a header and a valid empty stream. */
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream->next_in = in_buffer;
    stream->avail_in = (uInt)got;
    /* Repeats while the output buffer comes back full, as deflate may hold more; next_in must not
       be refilled before it is drained. */
    do {
      stream->next_out = out_buffer;
      stream->avail_out = sizeof out_buffer;
      deflate(stream, flush);
      if (write_all(out, out_buffer, sizeof out_buffer - stream->avail_out) != 0) {
        return fail(path, "write failed");
      }
    } while (stream->avail_out == 0);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "unpack") != 0 && strcmp(argv[1], "pack") != 0)) {
    fputs("usage: bare unpack|pack FILE...\n", stderr);
    return 2;
  }
  const int packing = strcmp(argv[1], "pack") == 0;
  struct bare_inflater* inflater = NULL;
  z_stream deflater;
  memset(&deflater, 0, sizeof deflater);
  if (packing) {
    if (deflateInit2(&deflater, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("zlib", "deflateInit2 failed");
    }
  } else if ((inflater = bare_inflater_new()) == NULL) {
    return fail("decoder", "no memory");
  }
  for (int i = 2; i < argc; ++i) {
    char name[4096];
    output_name(argv[i], packing ? ".1172" : ".bin", name, sizeof name);
    const int in = open(argv[i], O_RDONLY);
    if (in < 0) {
      return fail(argv[i], "cannot open");
    }
    const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
      return fail(name, "cannot create");
    }
    const int failed =
        packing ? pack(&deflater, argv[i], in, out) : unpack(inflater, argv[i], in, out);
    /* The close comes first in the test so that it runs even after a failure, and because it can
       itself report a write error. */
    if (close(out) != 0 || failed) {
      return fail(name, "not written");
    }
    close(in);
  }
  return 0;
}
