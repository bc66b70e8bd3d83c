/* Compiled as C11 with -pedantic: the interface must stay plain C, and the
 * host's layout holds in C. */
#include "sdk_layout.h"

int qel_sdk_check_c(void);
int qel_sdk_check_c(void) { return (int)sizeof(LWNodalAccess) + (int)sizeof(LWXPanelFuncs); }
