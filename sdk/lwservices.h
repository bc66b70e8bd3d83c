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

/* Opaque handles the service records pass around. */
typedef void *LWEnvelopeID;     /* an animation envelope */
typedef void *LWEnvKeyframeID;  /* one key of an envelope */
typedef void *LWTextureID;      /* a layered texture */
typedef void *LWTxtrContextID;  /* a texture context */
typedef void *LWMicropolID;     /* a micropolygon, for texture evaluation */
typedef void *LWImageID;        /* an image of the image list */
typedef void *LWMeshInfoID;     /* an object's mesh */
typedef void *NodeEditorID;     /* an object's node editor */

/* "LWVParmFuncs 2": envelope-capable values. [main thread] */
#define LWVPARMFUNCS_GLOBAL "LWVParmFuncs 2"
typedef struct LWVParm_ *LWVParmID;
/* Value kinds: a distance, percentage or colour, with the envelope bit. */
#define LWVP_FLOAT 0x10
#define LWVP_PERCENT 0x20
#define LWVP_DIST 0x30
#define LWVP_ANGLE 0x40
#define LWVPF_VECTOR 0x01 /* a vector of 3 rather than one value */
#define LWVP_COLOR 0x51   /* a colour: a vector of 3 */
#define LWVPDT_NOTXTR (-1) /* texture code: no texture */
/* Told of changes to the parameter: (parameter, user data, event, event's data). */
typedef int32_t LWVP_EventFunc(LWVParmID parm, void *userData, int32_t event, void *eventData);
typedef struct LWVParmFuncs {
    /* A new parameter of `type` (e.g. 0x51 colour, 0x20 percentage), or null. */
    LWVParmID (*create)(int32_t type, int32_t texType);
    void (*destroy)(LWVParmID parm);
    /* Names the parameter's envelope channels after `channelName` inside
     * `group` (may be null), owned by plug-in `pluginName`, with `userData`
     * handed to `event` (may be null). */
    void (*setup)(LWVParmID parm, const char *channelName, LWChanGroupID group,
                  LWTxtrContextID textureContext, LWVP_EventFunc *event,
                  const char *pluginName, void *userData);
    /* Copies value and envelopes. */
    LWError (*copy)(LWVParmID to, LWVParmID from);
    /* Reads or writes the parameter's own saved form inside the current block. */
    LWError (*load)(LWVParmID parm, const LWLoadState *state);
    LWError (*save)(LWVParmID parm, const LWSaveState *state);
    /* The value at `time` into `out`, always three doubles whatever the
     * kind (a scalar fills the first); `micropolygon` is for textured
     * values and passed as null. Answers the texture's opacity. */
    double (*getVal)(LWVParmID parm, LWTime time, LWMicropolID micropolygon, double out[3]);
    /* Sets the static value (three doubles, a scalar reads the first).
     * Answers the number of values. */
    int32_t (*setVal)(LWVParmID parm, double values[3]);
    /* Answers and sets the parameter's state bits (bit 0: has an envelope). */
    int32_t (*getState)(LWVParmID parm);
    void (*setState)(LWVParmID parm, int32_t state);
    void (*editEnv)(LWVParmID parm);
    void (*editTex)(LWVParmID parm);
    void (*initMP)(LWMicropolID micropolygon);
    void (*getEnv)(LWVParmID parm, LWEnvelopeID envelopes[3]);
    LWTextureID (*getTex)(LWVParmID parm);
} LWVParmFuncs;

/* "Animation Envelopes": envelopes and channel groups. [main thread] */
#define LWENVELOPEFUNCS_GLOBAL "Animation Envelopes"
typedef int32_t (*LWEnvEventFunc)(void *data, LWEnvelopeID envelope, int32_t event,
                                  void *eventData);
typedef struct LWEnvelopeFuncs {
    LWEnvelopeID (*create)(LWChanGroupID group, const char *name, int32_t type);
    void (*destroy)(LWEnvelopeID envelope);
    /* A new channel group named `name` under `parent` (may be null). */
    LWChanGroupID (*createGroup)(LWChanGroupID parent, const char *name);
    void (*destroyGroup)(LWChanGroupID group);
    LWError (*copy)(LWEnvelopeID to, LWEnvelopeID from);
    LWError (*load)(LWEnvelopeID envelope, const LWLoadState *state);
    LWError (*save)(LWEnvelopeID envelope, const LWSaveState *state);
    double (*evaluate)(LWEnvelopeID envelope, LWTime time);
    int32_t (*edit)(LWChanGroupID group, LWEnvelopeID envelope, int32_t flags, void *data);
    int32_t (*envAge)(LWEnvelopeID envelope);
    LWEnvKeyframeID (*createKey)(LWEnvelopeID envelope, LWTime time, double value);
    void (*destroyKey)(LWEnvelopeID envelope, LWEnvKeyframeID key);
    LWEnvKeyframeID (*findKey)(LWEnvelopeID envelope, LWTime time);
    LWEnvKeyframeID (*nextKey)(LWEnvelopeID envelope, LWEnvKeyframeID key);
    LWEnvKeyframeID (*prevKey)(LWEnvelopeID envelope, LWEnvKeyframeID key);
    int32_t (*keySet)(LWEnvelopeID envelope, LWEnvKeyframeID key, int32_t tag, void *value);
    int32_t (*keyGet)(LWEnvelopeID envelope, LWEnvKeyframeID key, int32_t tag, void *value);
    int32_t (*setEnvEvent)(LWEnvelopeID envelope, LWEnvEventFunc event, void *data);
    int32_t (*egSet)(LWEnvelopeID envelope, LWChanGroupID group, int32_t tag, void *value);
    int32_t (*egGet)(LWEnvelopeID envelope, LWChanGroupID group, int32_t tag, void *value);
} LWEnvelopeFuncs;

/* Item types of the item service. */
#define LWI_OBJECT 0
#define LWI_LIGHT 1
#define LWI_CAMERA 2
#define LWI_BONE 3

/* Item parameters of param and limits. */
#define LWIP_POSITION 1
#define LWIP_W_POSITION 8

/* Item information. The layout is the one named "LW Item Info 5"; the
 * host serves the same record under "LW Item Info 4".
 * [main thread; render threads only for name] */
#define LWITEMINFO_GLOBAL_4 "LW Item Info 4"
#define LWITEMINFO_GLOBAL_5 "LW Item Info 5"
#define LWITEMF_ACTIVE 0x1u
typedef struct LWItemInfo {
    LWItemID (*first)(int32_t type, LWItemID parent); /* first item of a type */
    LWItemID (*next)(LWItemID item);                  /* next of the same type, or null */
    LWItemID (*firstChild)(LWItemID parent);
    LWItemID (*nextChild)(LWItemID parent, LWItemID previousChild);
    LWItemID (*parent)(LWItemID item);
    LWItemID (*target)(LWItemID item);
    LWItemID (*goal)(LWItemID item);
    int32_t (*type)(LWItemID item);
    const char *(*name)(LWItemID item);
    void (*param)(LWItemID item, int32_t param, LWTime time, double value[3]);
    uint32_t (*limits)(LWItemID item, int32_t param, double min[3], double max[3]);
    const char *(*getTag)(LWItemID item, int32_t index);
    void (*setTag)(LWItemID item, int32_t index, const char *tag);
    LWChanGroupID (*chanGroup)(LWItemID item);
    const char *(*server)(LWItemID item, const char *className, int32_t index);
    uint32_t (*serverFlags)(LWItemID item, const char *className, int32_t index);
    void (*controller)(LWItemID item, int32_t param, int32_t type[3]);
    uint32_t (*flags)(LWItemID item); /* LWITEMF_ bits */
    LWTime (*lookAhead)(LWItemID item);
    double (*goalStrength)(LWItemID item, LWTime time);
    void (*stiffness)(LWItemID item, int32_t param, double value[3]);
    uint32_t (*axisLocks)(LWItemID item, int32_t param);
    uint32_t (*maxLookSteps)(LWItemID item);
    double (*reliableDistance)(LWItemID item);
    uint32_t (*goalObjective)(LWItemID item);
    double (*ikfkBlending)(LWItemID item, LWTime time);
    uint32_t (*ikInitialState)(LWItemID item);
    LWFrame (*ikInitialStateFrame)(LWItemID item, LWTime time);
    uint32_t (*ikSoft)(LWItemID item, LWTime time, uint32_t *distanceType, double *min,
                       double *max);
    LWItemID (*pole)(LWItemID item);
    LWItemID (*sameItem)(LWItemID item, int32_t param);
    double (*sameItemBlend)(LWItemID item, int32_t param, LWTime time);
    uint32_t (*sameItemBlendMethod)(LWItemID item, int32_t param);
    uint32_t (*sameItemFlags)(LWItemID item, int32_t param);
} LWItemInfo;

/* Light information. The layout is the one named "LW Light Info 5"; the
 * host serves the same record under "LW Light Info 4". */
#define LWLIGHTINFO_GLOBAL_4 "LW Light Info 4"
#define LWLIGHTINFO_GLOBAL_5 "LW Light Info 5"
#define LWLIGHT_DISTANT 0
#define LWLIGHT_POINT 1
#define LWLIGHT_SPOT 2
#define LWLIGHT_LINEAR 3
#define LWLIGHT_AREA 4
#define LWLSHAD_OFF 0      /* shadowType: none */
#define LWLSHAD_RAYTRACE 1 /* shadowType: ray-traced shadows */
#define LWLSHAD_MAP 2      /* shadowType: a shadow map */
#define LWLFL_LIMITED_RANGE 0x1u
#define LWLFL_NO_DIFFUSE 0x2u  /* the light lights no diffuse shading */
#define LWLFL_NO_SPECULAR 0x4u /* the light lights no specular shading */
#define LWLFL_NO_CAUSTICS 0x8u
typedef struct LWLightInfo {
    /* The scene's ambient colour at `time`. */
    void (*ambient)(LWTime time, double color[3]);
    int32_t (*type)(LWItemID light); /* LWLIGHT_ values */
    void (*color)(LWItemID light, LWTime time, double color[3]);
    int32_t (*shadowType)(LWItemID light); /* LWLSHAD_ values */
    void (*coneAngles)(LWItemID light, LWTime time, double *radius, double *edge);
    uint32_t (*flags)(LWItemID light); /* LWLFL_ bits [any thread] */
    double (*range)(LWItemID light, LWTime time);
    int32_t (*falloff)(LWItemID light);
    LWImageID (*projImage)(LWItemID light);
    int32_t (*shadMapSize)(LWItemID light);
    double (*shadMapAngle)(LWItemID light, LWTime time);
    double (*shadMapFuzz)(LWItemID light, LWTime time);
    int32_t (*quality)(LWItemID light, LWTime time);
    void (*rawColor)(LWItemID light, LWTime time, double color[3]);
    double (*intensity)(LWItemID light, LWTime time);
    void (*shadowColor)(LWItemID light, LWTime time, double color[3]);
    double (*ambientIntensity)(LWTime time);
    void (*ambientRaw)(LWTime time, double color[3]);
} LWLightInfo;

/* Scene information: not routines but a record of values, filled by the
 * host for the state of the scene at the moment it is asked for, so a
 * plug-in asks again whenever it needs them (at each render init). The
 * layout is the one named "LW Scene Info 7"; "LW Scene Info 6" is the same
 * record without its last two members, and the older names share the
 * leading members up to frameEnd. The module reads only renderOpts. */
#define LWSCENEINFO_GLOBAL_4 "LW Scene Info 4"
#define LWSCENEINFO_GLOBAL_5 "LW Scene Info 5"
#define LWSCENEINFO_GLOBAL_6 "LW Scene Info 6"
#define LWSCENEINFO_GLOBAL_7 "LW Scene Info 7"
#define LWROPT_SHADOWTRACE 0x1u
#define LWROPT_RADIOSITY 0x8000u
#define LWROPT_CAUSTICS 0x10000u
typedef struct LWSceneInfo {
    const char *name;
    const char *filename;
    int32_t numPoints;
    int32_t numPolygons;
    int32_t renderType;
    int32_t renderOpts; /* LWROPT_ bits of the current render */
    LWFrame frameStart;
    LWFrame frameEnd;
    LWFrame frameStep;
    double framesPerSecond;
    int32_t frameWidth;
    int32_t frameHeight;
    double pixelAspect;
    int32_t minSamplesPerPixel;
    int32_t maxSamplesPerPixel;
    int32_t limitedRegion[4]; /* x0, y0, x1, y1 */
    int32_t recursionDepth;
    LWItemID (*renderCamera)(LWTime time);
    int32_t numThreads;
    const char *animFilename;
    const char *RGBPrefix;
    const char *alphaPrefix;
    int32_t antialiasing;
    int32_t enhancedAA;
    int32_t adaptiveSampling;
    float adaptiveThreshold;
    int32_t filter;
    int32_t dblSidedAreaLights;
    int32_t loadInProgress;
    int32_t radiosityType;
    int32_t radiosityIndirectBounceCount;
    int32_t radiosityRaysPerEvaluation1;
    int32_t radiosityRaysPerEvaluation2;
    double radiosityIntensity;
    double radiosityAngularTolerance;
    double radiosityMinimumPixelSpacing;
    double radiosityMaximumPixelSpacing;
    double radiosityMultiplier;
    const char *radiosityFileName;
    double causticsIntensity;
    int32_t causticsAccuracy;
    int32_t causticsSoftness;
    int32_t radiosityFlags;
    double dynamicsRangeMin;
    double dynamicsRangeMax;
    double saturation;
    int32_t pixelFilterForceMT;
    int32_t has_multithreaded_filters;
    int32_t useZminmax;
    double zmin;
    double zmax;
    int32_t rendermode;
    int32_t calculateallnormals;
    /* Only in "LW Scene Info 7". */
    int32_t enableLenseFlares;
    double lenseFlareIntensity;
} LWSceneInfo;
/* The size of the record named "LW Scene Info 6". */
#define LWSCENEINFO6_SIZE 328

/* "LW Object Info 7". [any thread] */
#define LWOBJECTINFO_GLOBAL "LW Object Info 7"
#define LWOSHAD_SELF 0x1u
#define LWOSHAD_CAST 0x2u
#define LWOSHAD_RECEIVE 0x4u
typedef struct LWObjectInfo {
    const char *(*filename)(LWItemID object);
    int32_t (*numPoints)(LWItemID object);
    int32_t (*numPolygons)(LWItemID object);
    uint32_t (*shadowOpts)(LWItemID object); /* LWOSHAD_ bits */
    double (*dissolve)(LWItemID object, LWTime time);
    LWMeshInfoID (*meshInfo)(LWItemID object, int32_t frozen);
    uint32_t (*flags)(LWItemID object);
    double (*fog)(LWItemID object, LWTime time);
    LWTextureID (*dispMap)(LWItemID object);
    LWTextureID (*clipMap)(LWItemID object);
    void (*patchLevel)(LWItemID object, int32_t *forDisplay, int32_t *forRender);
    void (*metaballRes)(LWItemID object, double *forDisplay, double *forRender);
    LWItemID (*boneSource)(LWItemID object);
    LWItemID (*morphTarget)(LWItemID object);
    double (*morphAmount)(LWItemID object, LWTime time);
    uint32_t (*edgeOpts)(LWItemID object);
    void (*edgeColor)(LWItemID object, LWTime time, double color[3]);
    int32_t (*subdivOrder)(LWItemID object);
    double (*polygonSize)(LWItemID object, LWTime time);
    /* Nonzero when `object` is excluded from `light`. */
    int32_t (*excluded)(LWItemID object, LWItemID light);
    void (*matteColor)(LWItemID object, LWTime time, double color[3]);
    double (*thickness)(LWItemID object, LWTime time, int32_t type);
    double (*edgeZScale)(LWItemID object, LWTime time);
    double (*shrinkEdgesNominalDistance)(LWItemID object, LWTime time);
    double (*maxDissolveDistance)(LWItemID object);
    double (*bumpDistance)(LWItemID object);
    uint32_t (*getGroupIndex)(LWItemID object);
    int32_t (*dispMapOrder)(LWItemID object);
    int32_t (*bumpOrder)(LWItemID object);
    NodeEditorID (*getNodeEditor)(LWItemID object);
    int32_t (*nodeOrder)(LWItemID object);
    void (*bounds)(LWItemID object, double min[3], double max[3]);
    /* Distance by which shadow rays leave the object's surface. */
    double (*shadowoffsetdistance)(LWItemID object);
} LWObjectInfo;

#ifdef __cplusplus
}
#endif

#endif
