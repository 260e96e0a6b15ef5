// codec may use format alone: the file layer is beside it, not below.
#include "fs/files.h"
