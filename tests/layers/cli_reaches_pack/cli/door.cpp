// A door reaches below convert: what it needs of pack/ comes through convert.
#include "pack/packer.h"
