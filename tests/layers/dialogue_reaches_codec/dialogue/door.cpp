// A door reaches below convert: what it needs of codec/ comes through convert.
#include "codec/stream_pipes.h"
