// A header of the conversion's that is nothing but the codec's headers:
// refused even where every folder that includes it may use the codec.
#pragma once

#include <cstddef>

#include "codec/deflate_walk.h"
#include "codec/stream_probe.h"
