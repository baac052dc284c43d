#include "mod/face.h"
#include "mod/internal.h"
