#include "serial/CommError.h"
