// Compiled as C++ with -pedantic: the interface is usable from C++ unchanged.
#include "lwsdk.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<LWNodalAccess>);
static_assert(std::is_trivially_copyable_v<LWNodeHandler>);
static_assert(sizeof(LWBlockIdent) == 16);
static_assert(sizeof(ModuleDescriptor) == 40);

int qelSdkCheckCxx() { return static_cast<int>(sizeof(LWLoadState) + sizeof(LWSaveState)); }
