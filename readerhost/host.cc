// Reader host services (being written).
#include "host_internal.h"
