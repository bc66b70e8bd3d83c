// The computed viewing direction in its SSE4.1 build: the same formula as the
// plain build (see frame/vec.h for why no dot-product instruction).
#define QEL_ISA_SSE41
#include "frame/vec.h"

#include "frame/host_binding.h"

namespace qel {

void rayDirectionComputedSse41(const LWNodalAccess *access, double out[3]) {
    out[0] = access->wPos[0] - access->raySource[0];
    out[1] = access->wPos[1] - access->raySource[1];
    out[2] = access->wPos[2] - access->raySource[2];
    sse41::normalizeInPlace(out);
}

} // namespace qel
