// The codec's trial decodes, handed on.
#pragma once

#include "codec/stream_probe.h"  // StreamProbe
