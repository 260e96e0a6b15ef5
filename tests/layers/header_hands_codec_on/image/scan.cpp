// image may use the codec, but not under the conversion's name.
#include "convert/probe.h"
