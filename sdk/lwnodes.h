/* Node servers: the handler record, the per-sample access record and the
 * node, input and output services. */
#ifndef QEL_SDK_LWNODES_H
#define QEL_SDK_LWNODES_H

#include <stdint.h>

#include "lwhandler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LWNode_ *NodeID;             /* a placed node */
typedef struct LWNodeInput_ *NodeInputID;   /* one input of a node */
typedef struct LWNodeOutput_ *NodeOutputID; /* one output of a node */
typedef struct LWNodeValue_ *NodeValue;     /* where an evaluation answers */
typedef struct LWChanGroup_ *LWChanGroupID; /* a channel group for envelopes */

/* Connection types of inputs and outputs. */
#define NOT_COLOR 1  /* 3 doubles */
#define NOT_SCALAR 2 /* 1 double */
#define NOT_VECTOR 3 /* 3 doubles */

/* Bits of the access record's ray flags word. */
#define NRF_SHADOW 0x01u     /* sample shaded for a shadow ray */
#define NRF_OCCLUSION 0x02u  /* sample shaded for an occlusion ray */
#define NRF_PREVIEW 0x20u    /* sample shaded for a preview swatch */

/* Bits of a ray-cast hit's flags word. */
#define LWRT_DOUBLESIDED 0x40u /* the surface hit is double-sided: it faces both ways */

/* What a ray cast found. */
typedef struct LWRayHit {
    double wPos[3];   /* world position of the hit */
    LWItemID item;    /* the object hit */
    double normal[3]; /* the hit surface's outward unit normal */
    uint32_t flags;   /* LWRT_ bits */
} LWRayHit;

/* Called once per light sample by lightSample; answers 1 to go on. */
typedef int32_t (*LWLightSampleFunc)(void *userData, LWItemID light, const double dir[3],
                                     const double color[3]);

/* One shading sample, made by the host per evaluation. Vectors are world
 * space. The callbacks act on the sample being shaded by the calling thread.
 * [render threads; valid only during the evaluate call] */
typedef struct LWNodalAccess {
    int32_t sx, sy;        /* pixel */
    double oPos[3];        /* object-space position */
    double wPos[3];        /* world position of the sample */
    double gNorm[3];       /* geometric normal */
    double wNorm0[3];      /* interpolated normal before bump perturbation */
    double wNorm[3];       /* shading normal, unit length */
    double raySource[3];   /* origin of the viewing ray */
    double rayDir[3];      /* unit viewing direction toward the sample (builds >= 1539) */
    double rayLength;      /* distance from raySource to wPos */
    double spotSize;       /* footprint of the sample */
    int32_t bounces;       /* ray depth */
    uint32_t flags;        /* NRF_ ray flags */
    LWItemID objID;        /* the shaded object */
    int32_t polNum;        /* polygon or primitive index */
    /* Light arriving at `position` from `light` (a scene light or one of the
     * pseudo-lights): writes the unit direction from the light toward the
     * position and the arriving colour; answers 0 when nothing arrives. */
    int32_t (*illuminate)(LWItemID light, const double position[3], double direction[3],
                          double color[3]);
    /* Casts a ray; answers the distance to the first hit (> 0) and fills
     * `hit`, or a value <= 0 when nothing is hit. */
    double (*rayCast)(const double origin[3], const double direction[3], LWRayHit *hit);
    /* Samples `light` as seen from `position`: fills `direction` with the
     * unit direction from the light toward the position and calls `func`
     * for each sample. Answers the number of samples. */
    int32_t (*lightSample)(LWItemID light, const double position[3], double direction[3],
                           LWLightSampleFunc func, void *userData);
} LWNodalAccess;

/* A node server's handler record, filled at activation.
 * [main thread, during activation] */
typedef struct LWNodeHandler {
    LWInstanceFuncs *inst;
    LWItemFuncs *item;
    LWRenderFuncs *rend;
    /* Per-sample evaluation of one output; answers through the output
     * service's setValue on `value`. [render threads, concurrently] */
    void (*evaluate)(LWInstance inst, LWNodalAccess *access, NodeOutputID output,
                     NodeValue value);
    /* Per-instance option word; present from activation version 2 on. */
    uint32_t (*flags)(LWInstance inst);
} LWNodeHandler;

/* Called by the host when something happens on an input (a connection made
 * or broken); answers 1. [main thread] */
typedef int32_t (*NodeInputEvent)(void *userData, NodeInputID input, int32_t event);
#define NIE_CONNECT 0
#define NIE_DISCONNECT 1

/* "NodeFuncs". [main thread unless said otherwise] */
#define LWNODEFUNCS_GLOBAL "NodeFuncs"
typedef struct LWNodeFuncs {
    const char *(*nodeName)(NodeID node);       /* the node's name in its network */
    const char *(*serverUserName)(NodeID node); /* the server's user name */
    const char *(*serverName)(NodeID node);     /* the server's name */
    LWChanGroupID (*chanGrp)(NodeID node);      /* the node's channel group, or null */
    void *(*nodeInstance)(NodeID node);         /* the node's instance, or null */
    /* Sets the node's update option; plug-ins call it with 0 at create. */
    void (*setUpdateOption)(NodeID node, int32_t value);
} LWNodeFuncs;

/* Node input services, one layout under every name. */
#define LWNODEINPUTFUNCS_GLOBAL_1 "NodeInputFuncs"
#define LWNODEINPUTFUNCS_GLOBAL_2 "NodeInputFuncs 2"
#define LWNODEINPUTFUNCS_GLOBAL_3 "NodeInputFuncs 3"
#define LWNODEINPUTFUNCS_GLOBAL_4 "NodeInputFuncs 4"
typedef struct LWNodeInputFuncs {
    /* Adds an input; `event` is called with the node's instance. */
    NodeInputID (*create)(NodeID node, int32_t type, const char *name, NodeInputEvent event);
    void (*destroy)(NodeID node, NodeInputID input);
    /* Evaluates the connected source for the sample into `value` (1 double
     * for scalars, 3 otherwise); answers 0 when nothing is connected.
     * [render threads, concurrently] */
    int32_t (*evaluate)(NodeInputID input, LWNodalAccess *access, void *value);
    NodeInputID (*first)(NodeID node);
    NodeInputID (*next)(NodeInputID input);
    NodeID (*node)(NodeInputID input);
    const char *(*name)(NodeInputID input);
    int32_t (*type)(NodeInputID input);
    /* Nonzero while something is connected. [any thread] */
    int32_t (*check)(NodeInputID input);
} LWNodeInputFuncs;

/* Node output services, one layout under every name. */
#define LWNODEOUTPUTFUNCS_GLOBAL_1 "NodeOutputFuncs"
#define LWNODEOUTPUTFUNCS_GLOBAL_2 "NodeOutputFuncs 2"
#define LWNODEOUTPUTFUNCS_GLOBAL_3 "NodeOutputFuncs 3"
typedef struct LWNodeOutputFuncs {
    NodeOutputID (*create)(NodeID node, int32_t type, const char *name);
    void (*destroy)(NodeID node, NodeOutputID output);
    /* Hands the evaluation's answer to the host (3 doubles for colours).
     * [render threads, concurrently, inside evaluate] */
    void (*setValue)(NodeValue value, const void *data);
    NodeOutputID (*first)(NodeID node);
    NodeOutputID (*next)(NodeOutputID output);
    const char *(*name)(NodeOutputID output);
    int32_t (*type)(NodeOutputID output);
} LWNodeOutputFuncs;

#ifdef __cplusplus
}
#endif

#endif
