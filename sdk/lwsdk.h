/* Everything a plug-in module and a host share. */
#ifndef QEL_SDK_LWSDK_H
#define QEL_SDK_LWSDK_H

#include "lwmodule.h"
#include "lwio.h"
#include "lwhandler.h"
#include "lwnodes.h"
#include "lwservices.h"
#include "lwpanel.h"

#endif
