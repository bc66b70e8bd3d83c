/* The callback records a node server fills in at activation, and the types
 * every handler shares. */
#ifndef QEL_SDK_LWHANDLER_H
#define QEL_SDK_LWHANDLER_H

#include <stdint.h>

#include "lwio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *LWInstance;       /* a server's instance, owned by the host */
typedef const char *LWError;    /* null for success, else a short message */
typedef void *LWItemID;         /* a scene item: light, object, camera */
typedef double LWTime;          /* seconds */
typedef int32_t LWFrame;        /* frame number */

#define LWITEM_NULL ((LWItemID)0)
/* Marker item meaning "every item", used in a useItems answer. */
#define LWITEM_ALL ((LWItemID)(~(uintptr_t)0))
/* Pseudo-lights the illumination call answers for, besides scene lights. */
#define LWITEM_RADIOSITY ((LWItemID)(uintptr_t)0x21000000u)
#define LWITEM_CAUSTICS ((LWItemID)(uintptr_t)0x22000000u)

/* Render init modes. */
#define LWINIT_PREVIEW 0
#define LWINIT_RENDER 1

/* Instance life cycle. `priv` is the server's private word, handed back to
 * every create. [main thread, never while the instance is evaluated] */
typedef struct LWInstanceFuncs {
    void *priv;
    /* Makes an instance for the host object `context` (a NodeID for node
     * servers); on failure answers null and sets *err. */
    LWInstance (*create)(void *priv, void *context, LWError *err);
    /* Releases an instance; accepts null. */
    void (*destroy)(LWInstance inst);
    /* Copies the settings of `from` into `to` (same server). */
    LWError (*copy)(LWInstance to, LWInstance from);
    /* Reads the instance's blocks from scene storage. */
    LWError (*load)(LWInstance inst, const LWLoadState *state);
    /* Writes the instance's blocks to scene storage. */
    LWError (*save)(LWInstance inst, const LWSaveState *state);
    /* One line describing the instance for the host's lists. */
    const char *(*descln)(LWInstance inst);
} LWInstanceFuncs;

/* What changeName is told: an item's old and new names. */
typedef struct LWNameChangeData {
    const char *oldName;
    const char *newName;
    LWItemID id;
} LWNameChangeData;

/* Item dependencies. [main thread] */
typedef struct LWItemFuncs {
    /* The items the instance depends on, ended by LWITEM_NULL. */
    const LWItemID *(*useItems)(LWInstance inst);
    /* Items were renumbered: pairs of old and new IDs, ended by LWITEM_NULL. */
    void (*changeID)(LWInstance inst, const LWItemID *idList);
    /* An item the instance depends on was renamed. */
    void (*changeName)(LWInstance inst, const LWNameChangeData *change);
} LWItemFuncs;

/* Rendering. init, newTime and cleanup run on the main thread, never while
 * the instance is evaluated; evaluation happens only between them. */
typedef struct LWRenderFuncs {
    /* Before a render or preview; mode is LWINIT_PREVIEW or LWINIT_RENDER. */
    LWError (*init)(LWInstance inst, int32_t mode);
    /* After the render. */
    void (*cleanup)(LWInstance inst);
    /* Before the samples of each frame. */
    LWError (*newTime)(LWInstance inst, LWFrame frame, LWTime time);
} LWRenderFuncs;

#ifdef __cplusplus
}
#endif

#endif
