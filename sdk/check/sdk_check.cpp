// Compiled as C++ with -pedantic: the interface is usable from C++ unchanged,
// and the host's layout holds there too.
#include "sdk_layout.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<LWNodalAccess>);
static_assert(std::is_standard_layout_v<LWShaderAccess>);
static_assert(std::is_trivially_copyable_v<LWNodeHandler>);

int qelSdkCheckCxx() { return static_cast<int>(sizeof(LWLoadState) + sizeof(LWSaveState)); }
