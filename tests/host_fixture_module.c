/* A small module for the host tests, built once per kind: a good module, and
 * one for each way a file can fail to be one. The good module also offers
 * entry points that allocate from its own code, for the allocation probe. */
#include <stdint.h>
#include <stdlib.h>

#include "lwmodule.h"
#if defined(FIXTURE_KIND_oldlayout)
#include <string.h>

#include "lwnodes.h"
#endif

#if defined(FIXTURE_KIND_badsync)
#define FIXTURE_SYNC 0x12345678u
#else
#define FIXTURE_SYNC MOD_SYSSYNC
#endif

#if defined(FIXTURE_KIND_badversion)
#define FIXTURE_VERSION 2u
#else
#define FIXTURE_VERSION MOD_SYSVER
#endif

static int *shutdownCounter;
static int startups;
void *fixtureLast;

/* Counts shutdown calls into the host's counter. */
void fixtureCountShutdowns(int *counter) { shutdownCounter = counter; }
int fixtureStartups(void) { return startups; }

/* Allocations made from this module's own code. */
void *fixtureMalloc(size_t size) {
    void *p = malloc(size);
    fixtureLast = p;
    return p;
}
void *fixtureCalloc(size_t count, size_t size) {
    void *p = calloc(count, size);
    fixtureLast = p;
    return p;
}
void *fixtureRealloc(void *old, size_t size) {
    void *p = realloc(old, size);
    fixtureLast = p;
    return p;
}
void *fixtureAligned(size_t alignment, size_t size) {
    void *p = NULL;
#if defined(_WIN32)
    /* Only the allocation probe's tests call this, and they run on Linux. */
    (void)alignment;
    (void)size;
#else
    if (posix_memalign(&p, alignment, size) != 0)
        p = NULL;
#endif
    fixtureLast = p;
    return p;
}
void fixtureFree(void *p) {
    free(p);
    fixtureLast = NULL;
}

#if defined(FIXTURE_KIND_needsdep)
/* From a DLL that is not beside this one: loading this one must fail. */
int fixtureDependency(void);
#endif

static void *startup(void) {
    ++startups;
#if defined(FIXTURE_KIND_needsdep)
    startups += fixtureDependency();
#endif
#if defined(FIXTURE_KIND_nostartup)
    return NULL;
#else
    return (void *)(uintptr_t)4;
#endif
}

static void shutdown(void *token) {
    (void)token;
    if (shutdownCounter)
        ++*shutdownCounter;
}

/* The class versions the node server was offered, in order, and the
 * highest it accepts (every version until the host sets one). */
static int32_t highestVersion = INT32_MAX;
static int32_t offeredVersions[16];
static int offeredCount;

/* Makes the node server refuse versions above `highest` and forgets the
 * versions offered so far. */
void fixtureAcceptVersionsUpTo(int32_t highest) {
    highestVersion = highest;
    offeredCount = 0;
}
/* Copies up to `max` of the versions offered since into `out`; answers how
 * many were offered. */
int fixtureOfferedVersions(int32_t *out, int max) {
    for (int i = 0; i < offeredCount && i < max; ++i)
        out[i] = offeredVersions[i];
    return offeredCount;
}

#if defined(FIXTURE_KIND_oldlayout)
/* A node built against an older, wrong idea of "LW Item Info 5": it takes
 * an item's name from the third word of the record, where the host keeps
 * firstChild. Everything else it does is harmless. */
static GlobalFunc oldGlobal;
static int oldNode;

static LWInstance oldCreate(void *priv, void *context, LWError *err) {
    typedef const char *(*ItemName)(void *item);
    const void *const *words = (const void *const *)oldGlobal("LW Item Info 5", GFUSE_TRANSIENT);
    ItemName name;
    (void)priv;
    (void)context;
    (void)err;
    if (words) {
        memcpy(&name, &words[2], sizeof name);
        name(NULL);
    }
    return &oldNode;
}
static void oldDestroy(LWInstance inst) { (void)inst; }
static LWError oldCopy(LWInstance to, LWInstance from) {
    (void)to;
    (void)from;
    return NULL;
}
static LWError oldLoad(LWInstance inst, const LWLoadState *state) {
    (void)inst;
    (void)state;
    return NULL;
}
static LWError oldSave(LWInstance inst, const LWSaveState *state) {
    (void)inst;
    (void)state;
    return NULL;
}
static LWError oldInit(LWInstance inst, int32_t mode) {
    (void)inst;
    (void)mode;
    return NULL;
}
static void oldCleanup(LWInstance inst) { (void)inst; }
static LWError oldNewTime(LWInstance inst, LWFrame frame, LWTime time) {
    (void)inst;
    (void)frame;
    (void)time;
    return NULL;
}
static void oldEvaluate(LWInstance inst, LWNodalAccess *access, NodeOutputID output, NodeValue value) {
    (void)inst;
    (void)access;
    (void)output;
    (void)value;
}

static void fillOldLayoutNode(GlobalFunc global, LWNodeHandler *handler) {
    oldGlobal = global;
    if (handler->inst) {
        handler->inst->create = oldCreate;
        handler->inst->destroy = oldDestroy;
        handler->inst->copy = oldCopy;
        handler->inst->load = oldLoad;
        handler->inst->save = oldSave;
    }
    if (handler->rend) {
        handler->rend->init = oldInit;
        handler->rend->cleanup = oldCleanup;
        handler->rend->newTime = oldNewTime;
    }
    handler->evaluate = oldEvaluate;
}
#endif

/* Answers AFUNC_BADVERSION above the highest version accepted, else 0 when
 * the host tells its build, 2 otherwise. */
static int32_t activateNode(int32_t version, GlobalFunc global, void *local, void *serverData) {
    (void)local;
    (void)serverData;
#if defined(FIXTURE_KIND_oldlayout)
    if (local && global(LWPRODUCTINFO_GLOBAL, GFUSE_TRANSIENT)) fillOldLayoutNode(global, (LWNodeHandler *)local);
#endif
    if (offeredCount < (int)(sizeof offeredVersions / sizeof offeredVersions[0]))
        offeredVersions[offeredCount] = version;
    ++offeredCount;
    if (version > highestVersion)
        return AFUNC_BADVERSION;
    return global(LWPRODUCTINFO_GLOBAL, GFUSE_TRANSIENT) ? AFUNC_OK : AFUNC_BADGLOBAL;
}

static int32_t activatePanel(int32_t version, GlobalFunc global, void *local, void *serverData) {
    (void)global;
    (void)local;
    (void)serverData;
    return version <= 3 ? AFUNC_BADVERSION : AFUNC_OK;
}

static const ServerTagInfo tags[] = {
    {"Fixture Node", SRVTAG_USERNAME},
    {"Tests/Fixture", SRVTAG_NODEGROUP},
    {"Surface", SRVTAG_EDITORKIND},
    {NULL, 0},
};

static ServerRecord servers[] = {
    {LWNODE_HCLASS, "Fix_NODE", activateNode, tags},
    {LWNODE_ICLASS, "Fix_NODE", activatePanel, NULL},
    {NULL, NULL, NULL, NULL},
};

#if !defined(FIXTURE_KIND_nodescriptor)
ModuleDescriptor _mod_descrip = {
    FIXTURE_SYNC, FIXTURE_VERSION, MOD_MACHINE, startup, shutdown, servers,
};
#else
/* Without a descriptor nothing refers to these. */
ServerRecord *fixtureServers = servers;
void *(*fixtureStartup)(void) = startup;
void (*fixtureShutdown)(void *) = shutdown;
#endif
