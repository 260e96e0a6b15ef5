/* The bare program's decoder: zlib's raw inflate. */
#include <stdlib.h>
#include <zlib.h>

#include "bare.h"

struct bare_inflater {
  z_stream stream;
};

struct bare_inflater* bare_inflater_new(void) {
  /* The zeroed memory matters: null zalloc and zfree make zlib use its default allocators. */
  struct bare_inflater* inflater = calloc(1, sizeof *inflater);
  /* Negative window bits mean raw DEFLATE, so the caller must skip any container header first. */
  if (inflater != NULL && inflateInit2(&inflater->stream, -MAX_WBITS) != Z_OK) {
    free(inflater);
    inflater = NULL;
  }
  return inflater;
}

void bare_inflater_reset(struct bare_inflater* inflater) {
  /* Keeps the memory zlib already holds, so the next file costs no new allocation. */
  inflateReset(&inflater->stream);
}

int bare_inflate(struct bare_inflater* inflater, const unsigned char** in, size_t* in_left,
                 unsigned char** out, size_t* out_left) {
  z_stream* stream = &inflater->stream;
  stream->next_in = (Bytef*)*in;
  stream->avail_in = (uInt)*in_left;
  stream->next_out = *out;
  stream->avail_out = (uInt)*out_left;
  const int status = inflate(stream, Z_NO_FLUSH);
  *in = stream->next_in;
  *in_left = stream->avail_in;
  *out = stream->next_out;
  *out_left = stream->avail_out;
  if (status == Z_STREAM_END) {
    return 1;
  }
  /* Z_BUF_ERROR only means no progress was possible, as when unpack calls again after the input
     ran out exactly as the buffer filled. */
  return status == Z_OK || status == Z_BUF_ERROR ? 0 : -1;
}
