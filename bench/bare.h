/* The bare C program that the benchmark holds tavrelo to: what any program
 * doing the same work must at least do, and nothing more. One inflate step
 * per decoder (bare_inflate_zlib.c, bare_inflate_isal.c), the rest shared. */
#ifndef TAVRELO_BENCH_BARE_H
#define TAVRELO_BENCH_BARE_H

#include <stddef.h>

/* Size of the read buffer and of the write buffer. */
#define BARE_BUFFER (256 * 1024)

/* A raw DEFLATE decoder's state, one for the whole run. */
struct bare_inflater;

/* Makes a decoder; NULL when there is no memory. */
struct bare_inflater* bare_inflater_new(void);

/* Gets it ready for the next stream. */
void bare_inflater_reset(struct bare_inflater* inflater);

/* Decodes from *in (*in_left bytes) into *out (*out_left bytes of room),
 * moving all four on. Returns 1 at the end of the final block, 0 to go on,
 * -1 on invalid data. */
int bare_inflate(struct bare_inflater* inflater, const unsigned char** in, size_t* in_left,
                 unsigned char** out, size_t* out_left);

#endif
