// A door reaches below convert: what it needs of output/ comes through convert.
#include "output/output_file.h"
