/* Node servers: the handler record, the per-sample access record, the
 * shader access record a ray shade fills, and the node, input and output
 * services.
 *
 * Every record is laid out as the host lays it out on 64-bit Windows: the
 * members in the host's order and under the host's names, the slots the
 * module never touches kept as typed members so that every later offset
 * holds. sdk/check asserts each size and offset. */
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

/* Handles the access records carry and the module only passes on. */
typedef void *LWPntID;          /* a mesh point */
typedef void *LWPolID;          /* a mesh polygon */
typedef void *LWRenderData;     /* the renderer's per-sample context */
typedef void *RandomFloatData;  /* the sample's random sequence */
struct LWRayTraceData;          /* a ray handed to rayTraceData */
struct LWVertexIndexes;         /* original vertex indexes of the polygon */
struct LWShaderAccess;

/* The node class version these records describe; a host offers its highest
 * first and counts down until a server accepts. */
#define LWNODECLASS_VERSION 3

/* Connection types of inputs and outputs. */
#define NOT_COLOR 1  /* 3 doubles */
#define NOT_SCALAR 2 /* 1 double */
#define NOT_VECTOR 3 /* 3 doubles */
#define NOT_INTEGER 4
#define NOT_FUNCTION 5
#define NOT_MATERIAL 6

/* Bits of an access record's ray flags word: what kind of ray reached the
 * sample, and what the sample is. */
#define LWRT_SHADOW 0x001u           /* a shadow ray */
#define LWRT_PREVIEW 0x002u          /* a preview (a swatch, an interactive view) */
#define LWRT_POLYSIDE 0x004u         /* the ray met the polygon's back side */
#define LWRT_SAMPLEDRAY 0x008u       /* a ray sampling blurred reflections and the like */
#define LWRT_PREPROCESS 0x010u       /* a radiosity preprocess ray */
#define LWRT_EXITING 0x020u          /* the ray leaves into an undefined medium */
#define LWRT_DOUBLESIDED 0x040u      /* the surface is double-sided */
#define LWRT_FRAME_PREPROCESS 0x080u /* a frame preprocess ray */
#define LWRT_RADIOSITY 0x100u        /* a radiosity ray */
#define LWRT_CAMERA 0x200u           /* a camera ray */

/* The ray-tracing calls of the access records. Directions are unit vectors;
 * a distance below 0 means nothing was hit. */
typedef double LWRayCastFunc(const double position[3], const double direction[3]);
typedef double LWRayTraceFunc(const double position[3], const double direction[3],
                              double color[3]);
/* Traces a ray and fills `shaderAccess` with the hit as the hit surface's
 * shaders see it; answers the distance. */
typedef double LWRayShadeFunc(const double position[3], const double direction[3],
                              struct LWShaderAccess *shaderAccess);
typedef double LWRayTraceModeFunc(const double position[3], const double direction[3],
                                  double color[3], const double eta, const int32_t rtmode);
typedef void LWRayTraceDataFunc(LWRenderData render, struct LWRayTraceData *ray);
typedef void LWRayTraceShadeFunc(struct LWRayTraceData *ray);
typedef float LWRandomFloatFunc(RandomFloatData data);

/* Light arriving at `position` from `light` (a scene light or one of the
 * pseudo-lights): writes the unit direction from the light toward the
 * position and the arriving colour; answers 0 when nothing arrives. */
typedef int32_t LWIlluminateFunc(LWItemID light, const double position[3], double direction[3],
                                 double color[3]);
typedef int32_t LWIlluminateNormalFunc(LWItemID light, LWRenderData render,
                                       const double position[3], double direction[3],
                                       const double normal[3], double color[3]);
/* Called once per light sample by illuminateSample with the sample's
 * direction and its colour (red, green, blue and a fourth word); answers 1
 * to go on. */
typedef int32_t LightSampleFunc(void *userData, LWItemID light, const double direction[3],
                                const double color[4]);
/* Samples `light` as seen from `position`: fills `direction` with the unit
 * direction from the light toward the position and calls `sampler` for each
 * sample. Answers the light's intensity. */
typedef double LWIlluminateSampleFunc(LWItemID light, const double position[3],
                                      double direction[3], LightSampleFunc *sampler,
                                      void *userData);
typedef double LWIlluminateSampleNormalFunc(LWItemID light, LWRenderData render,
                                            const double position[3], const double normal[3],
                                            LightSampleFunc *sampler, void *userData);
/* Render buffer values of the sample. */
typedef void LWBufferGetValFunc(LWRenderData render, int32_t type, int32_t count, double *values);
typedef void LWBufferSetValFunc(LWRenderData render, int32_t type, int32_t count, double *values);

/* One shading sample, made by the host per evaluation. Vectors are world
 * space unless named otherwise. The callbacks act on the sample being
 * shaded by the calling thread.
 * [render threads; valid only during the evaluate call; the module reads it
 * and never writes it] */
typedef struct LWNodalAccess {
    int32_t sx, sy;       /* pixel */
    double oPos[3];       /* object-space position */
    double wPos[3];       /* world position of the sample */
    double gNorm[3];      /* geometric normal */
    double wNorm[3];      /* shading normal, unit length */
    double wNorm0[3];     /* interpolated normal before bump perturbation */
    double raySource[3];  /* origin of the viewing ray */
    double rayLength;     /* distance from raySource to wPos */
    double spotSize;      /* footprint of the sample */
    double cosine;        /* cosine between the normal and the viewing ray */
    double bumpHeight;
    double oXfrm[9];      /* object-to-world rotation */
    double wXfrm[9];      /* world-to-object rotation */
    LWIlluminateFunc *illuminate;
    LWIlluminateSampleFunc *illuminateSample;
    LWRayTraceFunc *rayTrace;
    LWRayCastFunc *rayCast;
    LWRayShadeFunc *rayShade;
    LWRayTraceModeFunc *rayTraceMode;
    int32_t bounces;      /* ray depth */
    LWItemID sourceID;    /* the item the ray came from */
    LWItemID objID;       /* the shaded object */
    int32_t polNum;       /* polygon or primitive index */
    LWPntID verts[4];     /* the points around the sample */
    float weights[4];     /* their weights */
    float vertsWPos[4][3]; /* their world positions */
    LWPolID polygon;
    double incomingEta;   /* refraction index the ray comes through */
    int32_t ResourceContextIndex; /* the render thread's index */
    uint32_t flags;       /* LWRT_ bits */
    RandomFloatData randomData;
    LWRandomFloatFunc *randomFloat;
    LWIlluminateNormalFunc *illuminateNormal;
    LWIlluminateSampleNormalFunc *illuminateSampleNormal;
    double subsx, subsy;  /* position within the pixel */
    double rayDir[3];     /* unit viewing direction toward the sample */
    LWRayTraceDataFunc *rayTraceData;
    LWRayTraceShadeFunc *rayTraceShade;
    LWRenderData render;
    LWBufferGetValFunc *getVal;
    LWBufferSetValFunc *setVal;
    /* From class version 3 on. */
    int32_t outsiz;
    struct LWVertexIndexes *VertexIndexes;
} LWNodalAccess;

/* What a ray shade found, as a surface shader sees its sample: the hit's
 * world position, the object hit, its normals and the ray flags of the hit
 * (LWRT_DOUBLESIDED for a double-sided surface, LWRT_POLYSIDE for a back
 * side). The host fills it whole, so a caller hands a record of this full
 * size. [filled by rayShade; the caller's scratch record] */
typedef struct LWShaderAccess {
    int32_t sx, sy;
    double oPos[3], wPos[3];
    double gNorm[3];      /* geometric normal of the surface hit */
    double spotSize;
    double raySource[3];
    double rayLength;
    double cosine;
    double oXfrm[9], wXfrm[9];
    LWItemID objID;       /* the object hit */
    int32_t polNum;
    double wNorm[3];      /* shading normal of the surface hit */
    double color[3];
    double luminous;
    double diffuse;
    double specular;
    double mirror;
    double transparency;
    double eta;
    double roughness;
    LWIlluminateFunc *illuminate;
    LWRayTraceFunc *rayTrace;
    LWRayCastFunc *rayCast;
    LWRayShadeFunc *rayShade;
    uint32_t flags;       /* LWRT_ bits of the hit */
    int32_t bounces;
    LWItemID sourceID;
    double wNorm0[3];
    double bumpHeight;
    double translucency;
    double colorHL;
    double colorFL;
    double addTransparency;
    double difSharpness;
    LWPntID verts[4];
    float weights[4];
    float vertsWPos[4][3];
    LWPolID polygon;
    double replacement_percentage;
    double replacement_color[3];
    double reflectionBlur;
    double refractionBlur;
    LWRayTraceModeFunc *rayTraceMode;
    double incomingEta;
    int32_t ResourceContextIndex;
    double diffuse_shade[3];
    double specular_shade[3];
    double refract_shade[3];
    double reflect_shade[3];
    LWIlluminateSampleFunc *illuminateSample;
    RandomFloatData randomData;
    LWRandomFloatFunc *randomFloat;
    LWIlluminateNormalFunc *illuminateNormal;
    LWIlluminateSampleNormalFunc *illuminateSampleNormal;
    double subsx, subsy;
    double bumpDropoff;
    double rayDir[3];
    LWRayTraceDataFunc *rayTraceData;
    LWRayTraceShadeFunc *rayTraceShade;
    LWRenderData render;
    LWBufferGetValFunc *getVal;
    LWBufferSetValFunc *setVal;
} LWShaderAccess;

/* Bits of the answer of a handler's flags routine. */
#define NF_TRANSP 0x1u /* a material that may be transparent */

/* A node server's handler record, filled at activation. Class version 3
 * ends with flags; earlier versions end with customPreview.
 * [main thread, during activation] */
typedef struct LWNodeHandler {
    LWInstanceFuncs *inst;
    LWItemFuncs *item;
    LWRenderFuncs *rend;
    /* Per-sample evaluation of one output; answers through the output
     * service's setValue on `value`. [render threads, concurrently] */
    void (*evaluate)(LWInstance inst, LWNodalAccess *access, NodeOutputID output,
                     NodeValue value);
    /* Draws the node's own preview when its preview type is custom. */
    void (*customPreview)(LWInstance inst, int32_t width, int32_t height);
    /* Per-instance NF_ bits; from class version 3 on. */
    uint32_t (*flags)(LWInstance inst);
} LWNodeHandler;

/* Events of an input's event routine. */
#define NIE_CONNECT 0
#define NIE_DISCONNECT 1
#define NIE_INPUTNODEDESTROY 2 /* the node feeding the input was destroyed */

/* Called by the host when something happens on an input: the event and,
 * for NIE_CONNECT, the connection type of the output now feeding it (0
 * otherwise); answers 1. [main thread] */
typedef int32_t NodeInputEvent(void *userData, NodeInputID input, int32_t event,
                               int32_t connectionType);

/* Preview kinds of setNodePreviewType. */
#define NPT_RENDER 0
#define NPT_CUSTOM 1
#define NPT_OFF 2

/* "NodeFuncs". [main thread] */
#define LWNODEFUNCS_GLOBAL "NodeFuncs"
typedef struct LWNodeFuncs {
    const char *(*nodeName)(NodeID node);       /* the node's name in its network */
    const char *(*serverUserName)(NodeID node); /* the server's user name */
    LWChanGroupID (*chanGrp)(NodeID node);      /* the node's channel group, or null */
    void (*setNodeColor)(NodeID node, int32_t rgb[3]);
    void (*setNodeColor3)(NodeID node, int32_t r, int32_t g, int32_t b);
    /* Chooses what the node editor shows on the node (NPT_ values); plug-ins
     * call it with NPT_RENDER at create. */
    void (*setNodePreviewType)(NodeID node, int32_t type);
    void (*UpdateNodePreview)(NodeID node);
} LWNodeFuncs;

/* Node input services. The layout is the one named "NodeInputFuncs 2";
 * the host serves the same record under the other names it answers. */
#define LWNODEINPUTFUNCS_GLOBAL_1 "NodeInputFuncs"
#define LWNODEINPUTFUNCS_GLOBAL_2 "NodeInputFuncs 2"
#define LWNODEINPUTFUNCS_GLOBAL_3 "NodeInputFuncs 3"
#define LWNODEINPUTFUNCS_GLOBAL_4 "NodeInputFuncs 4"
typedef struct LWNodeInputFuncs {
    /* Adds an input; `event` is called with the node's instance. */
    NodeInputID (*create)(NodeID node, int32_t type, const char *name, NodeInputEvent *event);
    void (*destroy)(NodeID node, NodeInputID input);
    /* Evaluates the connected source for the sample into `value` (1 double
     * for scalars, 3 otherwise); answers 0 when nothing is connected.
     * [render threads, concurrently] */
    int32_t (*evaluate)(NodeInputID input, LWNodalAccess *access, void *value);
    /* Nonzero while something is connected. [any thread] */
    int32_t (*check)(NodeInputID input);
    NodeInputID (*first)(NodeID node);
    NodeInputID (*next)(NodeInputID input);
    NodeInputID (*previous)(NodeInputID input);
    int32_t (*numInputs)(NodeID node);
    NodeInputID (*byIndex)(NodeID node, int32_t index); /* from 1 */
    int32_t (*getIndex)(NodeID node, NodeInputID input);  /* from 1, 0 when not the node's */
    void (*disconnect)(NodeID node, NodeInputID input);
    NodeID (*node)(NodeInputID input);
} LWNodeInputFuncs;

/* Node output services. The layout is the one named "NodeOutputFuncs";
 * the host serves the same record under the other names it answers. */
#define LWNODEOUTPUTFUNCS_GLOBAL_1 "NodeOutputFuncs"
#define LWNODEOUTPUTFUNCS_GLOBAL_2 "NodeOutputFuncs 2"
#define LWNODEOUTPUTFUNCS_GLOBAL_3 "NodeOutputFuncs 3"
typedef struct LWNodeOutputFuncs {
    NodeOutputID (*create)(NodeID node, int32_t type, const char *name);
    void (*destroy)(NodeID node, NodeOutputID output);
    /* Hands the evaluation's answer to the host (3 doubles for colours).
     * [render threads, concurrently, inside evaluate] */
    void (*setValue)(NodeValue value, void *data);
    /* Where the answer for `value` is kept. */
    void *(*getValue)(NodeValue value);
    /* The connection type the value is asked for. */
    int32_t (*getType)(NodeValue value);
    NodeOutputID (*first)(NodeID node);
    NodeOutputID (*next)(NodeOutputID output);
    NodeOutputID (*previous)(NodeOutputID output);
    int32_t (*numInputs)(NodeID node); /* the number of outputs, under the host's name */
    NodeOutputID (*byIndex)(NodeID node, int32_t index);
    int32_t (*getIndex)(NodeID node, NodeOutputID output);
    NodeID (*node)(NodeOutputID output);
} LWNodeOutputFuncs;

#ifdef __cplusplus
}
#endif

#endif
