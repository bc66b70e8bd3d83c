// Allocation probe: counts and, on request, fails allocations. Filled in by
// the host's allocation-watching code.
#include "alloc_probe.h"
