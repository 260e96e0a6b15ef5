// image may use the conversion, not the codec below it: its trial decodes
// come through convert/probe.h.
#include "codec/stream_probe.h"
