// image may pack and decode by pack/ and codec/, but the safe output is the
// conversion's: it comes through convert/image_packing.h.
#include "output/output_file.h"
