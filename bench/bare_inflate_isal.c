/* The bare program's decoder: ISA-L's streaming isal_inflate. */
#include <isa-l/igzip_lib.h>
#include <stdlib.h>

#include "bare.h"

/* The whole decoder state sits inside this struct, so one malloc and one free-standing init are
   all it needs. */
struct bare_inflater {
  struct inflate_state state;
};

struct bare_inflater* bare_inflater_new(void) {
  struct bare_inflater* inflater = malloc(sizeof *inflater);
  if (inflater != NULL) {
    /* This init also selects raw DEFLATE, with no zlib or gzip wrapper expected. */
    isal_inflate_init(&inflater->state);
  }
  return inflater;
}

void bare_inflater_reset(struct bare_inflater* inflater) {
  isal_inflate_init(&inflater->state);
}

int bare_inflate(struct bare_inflater* inflater, const unsigned char** in, size_t* in_left,
                 unsigned char** out, size_t* out_left) {
  struct inflate_state* state = &inflater->state;
  state->next_in = (unsigned char*)*in;
  state->avail_in = (uint32_t)*in_left;
  state->next_out = *out;
  state->avail_out = (uint32_t)*out_left;
  const int result = isal_inflate(state);
  *in = state->next_in;
  *in_left = state->avail_in;
  *out = state->next_out;
  *out_left = state->avail_out;
  /* Only negative results are errors; running out of input or room is not. */
  if (result < 0) {
    return -1;
  }
  /* A zero result does not tell a finished stream from a paused one, so the end is read from the
     block state. */
  return state->block_state == ISAL_BLOCK_FINISH ? 1 : 0;
}
