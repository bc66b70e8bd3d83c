/* A small module for the host tests, built once per kind: a good module, and
 * one for each way a file can fail to be one. The good module also offers
 * entry points that allocate from its own code, for the allocation probe. */
#include <stdint.h>
#include <stdlib.h>

#include "lwmodule.h"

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

/* Answers 0 when the host tells its build, 2 otherwise. */
static int32_t activateNode(int32_t version, GlobalFunc global, void *local, void *serverData) {
    (void)version;
    (void)local;
    (void)serverData;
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
