#include "mod/internal.h"
