// What the layers above the conversion need of the codec's trial decodes:
// whether a stream reaches its end, where exactly it ends and how much it
// holds, with the decoded bytes counted and dropped, and the walk of a
// stream's structure that judges most candidates before any decode. The image layer finds
// containers with it; it never reaches the codec itself.
#pragma once

#include "codec/deflate_walk.h"  // DeflateWalker, WalkSource, WalkResult
#include "codec/stream_pipes.h"  // StreamFraming
#include "codec/stream_probe.h"  // StreamProbe, ProbeReader, ProbeResult, block_type_of
