/* Scene information and animated parameters: the services a node asks the
 * host for at activation. */
#ifndef QEL_SDK_LWSERVICES_H
#define QEL_SDK_LWSERVICES_H

#include <stdint.h>

#include "lwio.h"
#include "lwnodes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "LWVParmFuncs 2": envelope-capable values. */
#define LWVPARMFUNCS_GLOBAL "LWVParmFuncs 2"
typedef struct LWVParm_ *LWVParmID;
/* Value kinds: a distance, percentage or colour, with the envelope bit. */
#define LWVP_FLOAT 0x10
#define LWVP_PERCENT 0x20
#define LWVP_DIST 0x30
#define LWVP_COLOR 0x50
#define LWVPF_VECTOR 0x01 /* added to LWVP_COLOR: a vector of 3 */
#define LWVPDT_NOTXTR (-1) /* texture code: no texture */
typedef int32_t (*LWVParmEvent)(void *userData, LWVParmID parm, int32_t event);
typedef struct LWVParmFuncs {
    /* A new parameter of `type` (e.g. 0x51 colour, 0x20 percentage), or null. */
    LWVParmID (*create)(int32_t type, int32_t texType);
    void (*destroy)(LWVParmID parm);
    /* Names the parameter's envelope channels after `channelName` inside
     * `group` (may be null), owned by plug-in `pluginName`, with `userData`
     * handed to `event`. Answers 0 on success. */
    int32_t (*setup)(LWVParmID parm, const char *channelName, LWChanGroupID group,
                     void *textureContext, LWVParmEvent event, const char *pluginName,
                     void *userData);
    /* Copies value and envelopes. */
    LWError (*copy)(LWVParmID to, LWVParmID from);
    /* Reads or writes the parameter's own saved form inside the current block. */
    LWError (*load)(LWVParmID parm, const LWLoadState *state);
    LWError (*save)(LWVParmID parm, const LWSaveState *state);
    /* The value at `time` into `out` (1 or 3 doubles); `micropolygon` is
     * reserved and passed as null. Answers the number of values. */
    int32_t (*getVal)(LWVParmID parm, LWTime time, void *micropolygon, double *out);
    /* Sets the static value (1 or 3 doubles). Answers the number of values. */
    int32_t (*setVal)(LWVParmID parm, const double *values);
    /* Answers and sets the parameter's state bits (bit 0: has an envelope). */
    int32_t (*getState)(LWVParmID parm);
    void (*setState)(LWVParmID parm, int32_t state);
} LWVParmFuncs;

/* "Animation Envelopes": channel groups. */
#define LWENVELOPEFUNCS_GLOBAL "Animation Envelopes"
typedef struct LWEnvelopeFuncs {
    /* A new channel group named `name` under `parent` (may be null). */
    LWChanGroupID (*createGroup)(LWChanGroupID parent, const char *name);
    void (*destroyGroup)(LWChanGroupID group);
    const char *(*groupName)(LWChanGroupID group);
} LWEnvelopeFuncs;

/* Item types of the item service. */
#define LWI_OBJECT 0
#define LWI_LIGHT 1
#define LWI_CAMERA 2

/* Item information, one layout under every name.
 * [main thread; render threads only for name] */
#define LWITEMINFO_GLOBAL_4 "LW Item Info 4"
#define LWITEMINFO_GLOBAL_5 "LW Item Info 5"
#define LWITEMF_ACTIVE 0x1u
typedef struct LWItemInfo {
    LWItemID (*first)(int32_t type, LWItemID parent); /* first item of a type */
    LWItemID (*next)(LWItemID item);                  /* next of the same type, or null */
    const char *(*name)(LWItemID item);
    int32_t (*type)(LWItemID item);
    uint32_t (*flags)(LWItemID item); /* LWITEMF_ bits */
} LWItemInfo;

/* Light information, one layout under every name. */
#define LWLIGHTINFO_GLOBAL_4 "LW Light Info 4"
#define LWLIGHTINFO_GLOBAL_5 "LW Light Info 5"
#define LWLFL_NO_DIFFUSE 0x2u  /* the light lights no diffuse shading */
#define LWLFL_NO_SPECULAR 0x4u /* the light lights no specular shading */
#define LWLFL_RAYTRACED_SHADOW 0x8u
typedef struct LWLightInfo {
    /* The scene's ambient colour at `time`. */
    void (*ambient)(LWTime time, double color[3]);
    int32_t (*type)(LWItemID light);
    uint32_t (*flags)(LWItemID light); /* LWLFL_ bits [any thread] */
    void (*color)(LWItemID light, LWTime time, double color[3]);
    double (*intensity)(LWItemID light, LWTime time);
} LWLightInfo;

/* Scene information, one layout under every name. */
#define LWSCENEINFO_GLOBAL_4 "LW Scene Info 4"
#define LWSCENEINFO_GLOBAL_5 "LW Scene Info 5"
#define LWSCENEINFO_GLOBAL_6 "LW Scene Info 6"
#define LWROPT_RADIOSITY 0x8000u
#define LWROPT_CAUSTICS 0x10000u
typedef struct LWSceneInfo {
    const char *(*name)(void);
    uint32_t (*renderOpts)(void); /* LWROPT_ bits of the current render */
    LWFrame (*frameStart)(void);
    LWFrame (*frameEnd)(void);
    double (*framesPerSecond)(void);
} LWSceneInfo;

/* "LW Object Info 7". [any thread] */
#define LWOBJECTINFO_GLOBAL "LW Object Info 7"
#define LWOSHAD_SELF 0x1u
#define LWOSHAD_CAST 0x2u
#define LWOSHAD_RECEIVE 0x4u
typedef struct LWObjectInfo {
    /* Nonzero when `object` is excluded from `light`. */
    int32_t (*excluded)(LWItemID object, LWItemID light);
    uint32_t (*shadowOpts)(LWItemID object); /* LWOSHAD_ bits */
    /* Distance by which shadow rays leave the object's surface. */
    double (*rayOffset)(LWItemID object);
} LWObjectInfo;

#ifdef __cplusplus
}
#endif

#endif
