// The sample module's face.
#include "mod/internal.h"
