#include "synthetic_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "image/container_rule.h"

ImageBuilder the_image() {
  const Bytes text = text_like_bytes(6000);
  const Bytes small = bytes_of("a short asset, a short asset");
  const Bytes stored_data = random_bytes(300, 7);
  ImageBuilder b;
  // At offset 0, a dynamic first block.
  b.container(c1172(deflate_raw(text, 9, Z_DEFAULT_STRATEGY)), KIND_1172, text.size(), true);
  b.filler(random_bytes(4000, 1));
  b.container(c1172(deflate_raw(text, 9, Z_FIXED)), KIND_1172, text.size(), true);
  b.filler(Bytes(1000, 0));
  // Fixed but under 64 bytes of DEFLATE data: only --min-packed 1 takes it.
  const Bytes short_fixed = deflate_raw(small, 9, Z_FIXED);
  EXPECT_LT(short_fixed.size(), DEFAULT_MIN_PACKED);
  b.container(c1172(short_fixed), KIND_1172, small.size(), false, true);
  b.filler(repeated({0x11, 0x72}, 700));
  b.container(c1172(deflate_raw(stored_data, 0, Z_DEFAULT_STRATEGY)), KIND_1172, stored_data.size(),
              true);
  b.filler(structured_bytes(5000));
  b.container(concat(header_1173(text.size()), deflate_raw(text, 9, Z_DEFAULT_STRATEGY)), KIND_1173,
              text.size(), true);
  b.filler(random_bytes(2000, 2));
  // A wrong length field, too small and too large.
  b.container(concat(header_1173(text.size() - 1), deflate_raw(text, 9, Z_DEFAULT_STRATEGY)),
              KIND_1173, text.size(), false, false);
  b.filler(Bytes(64, 0));
  b.container(concat(header_1173(text.size() + 1), deflate_raw(text, 9, Z_FIXED)), KIND_1173,
              text.size(), false, false);
  b.filler(repeated({0x11, 0x72, 0x11, 0xFF, 0xFF, 0x00, 0x00}, 300));
  const Bytes zlib_right = zlib_compress(text);
  b.container(zlib_right, KIND_ZLIB, text.size(), true);
  b.filler(random_bytes(3000, 3));
  Bytes zlib_wrong = zlib_right;
  zlib_wrong.back() ^= 0x40;
  b.container(zlib_wrong, KIND_ZLIB, text.size(), false, false);
  b.filler(Bytes(500, 0));
  // Back to back, no gap: a 1173, a zlib stream and a 1172 with a stored
  // first block.
  const Bytes more = text_like_bytes(2500);
  b.container(concat(header_1173(more.size()), deflate_raw(more, 9, Z_DEFAULT_STRATEGY)), KIND_1173,
              more.size(), true);
  b.container(zlib_compress(more), KIND_ZLIB, more.size(), true);
  b.container(c1172(deflate_raw(stored_data, 0, Z_DEFAULT_STRATEGY)), KIND_1172, stored_data.size(),
              true);
  b.filler(structured_bytes(3000));
  // A container inside a taken one's slot is never tried: a zlib stream
  // whose stored data is a 1173 container, and a stored 1172 whose data is
  // a stored 1172.
  const Bytes inner = concat(header_1173(more.size()), deflate_raw(more, 9, Z_DEFAULT_STRATEGY));
  const Bytes stored_zlib =
      concat(concat({0x78, 0xDA}, deflate_raw(inner, 0, Z_DEFAULT_STRATEGY)), adler32_bytes(inner));
  b.container(stored_zlib, KIND_ZLIB, inner.size(), true);
  b.filler(random_bytes(700, 6));
  const Bytes inner_weak = c1172(deflate_raw(stored_data, 0, Z_DEFAULT_STRATEGY));
  b.container(c1172(deflate_raw(inner_weak, 0, Z_DEFAULT_STRATEGY)), KIND_1172, inner_weak.size(),
              true);
  b.filler(random_bytes(1000, 4));
  // Strong evidence first: a 1172 whose first block is stored never hides
  // a 1173, a 1172 with a dynamic first block or a zlib stream that starts
  // inside it; it is passed by a byte, and a weak one that fits before the
  // strong one is still taken. Here a stored 1172 of a 1173 container...
  const Bytes hiding_1173 = c1172(deflate_raw(inner, 0, Z_DEFAULT_STRATEGY));
  b.filler(Bytes(hiding_1173.begin(), hiding_1173.begin() + 7));  // 11 72 and the block's header
  b.container(inner, KIND_1173, more.size(), true);
  b.filler(random_bytes(600, 7));
  // ... and table bytes 11 72 01 LEN NLEN that read as a 1172 of 607 bytes,
  // with a short stored 1172 and then a zlib stream inside them, the zlib
  // stream going on past them.
  const Bytes tail = text_like_bytes(9000);
  const Bytes tail_zlib = zlib_compress(concat(random_bytes(700, 8), tail));
  b.filler({0x11, 0x72, 0x01, 0x58, 0x02, 0xA7, 0xFD});
  b.container(c1172(deflate_raw(stored_data, 0, Z_DEFAULT_STRATEGY)), KIND_1172, stored_data.size(),
              true);
  b.container(tail_zlib, KIND_ZLIB, 700 + tail.size(), true);
  b.filler(random_bytes(1000, 9));
  // A failed candidate is passed over by one byte only: a 1173 with a wrong
  // length field whose stored data holds a container, which is found.
  const Bytes outer = concat(header_1173(1), deflate_raw(inner, 0, Z_DEFAULT_STRATEGY));
  b.filler(Bytes(outer.begin(), outer.begin() + 10));  // headers: 5 + stored block's 5
  b.container(inner, KIND_1173, more.size(), true);
  b.filler(random_bytes(2000, 5));
  // Ends at the image's last byte.
  b.container(c1172(deflate_raw(more, 9, Z_DEFAULT_STRATEGY)), KIND_1172, more.size(), true);
  return b;
}
