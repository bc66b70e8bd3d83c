/* Compiled as C99 with -pedantic: the interface must stay plain C. */
#include "lwsdk.h"

/* The records keep one layout on every 64-bit platform. */
typedef char check_block_ident_size[sizeof(LWBlockIdent) == 16 ? 1 : -1];
typedef char check_tag_size[sizeof(ServerTagInfo) == 16 ? 1 : -1];
typedef char check_server_size[sizeof(ServerRecord) == 32 ? 1 : -1];
typedef char check_descriptor_size[sizeof(ModuleDescriptor) == 40 ? 1 : -1];

int qel_sdk_check_c(void);
int qel_sdk_check_c(void) { return (int)sizeof(LWNodalAccess) + (int)sizeof(LWXPanelFuncs); }
