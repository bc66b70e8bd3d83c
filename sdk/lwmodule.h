/* The module boundary: the descriptor a host finds in a plug-in file, its
 * server table, the activation codes and the global-service accessor.
 *
 * Every record here is plain C with fixed-width integers and pointers only,
 * so its layout is the same for 64-bit Linux and 64-bit Windows builds. */
#ifndef QEL_SDK_LWMODULE_H
#define QEL_SDK_LWMODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Synchronisation word and interface version a host checks before trusting a
 * descriptor. */
#define MOD_SYSSYNC 0x04121994u
#define MOD_SYSVER 3u
/* Platform code of the 64-bit Windows host; the reference host accepts it on
 * every platform because the records have one layout. */
#define MOD_MACHINE 0x300u

/* Activation codes a server answers. */
#define AFUNC_OK 0
#define AFUNC_BADVERSION 1
#define AFUNC_BADGLOBAL 2

/* Use code passed with every global lookup. */
#define GFUSE_TRANSIENT 0

/* Looks up a host service by name; answers null when the host lacks it.
 * [any thread, any time after the host has started the module] */
typedef void *(*GlobalFunc)(const char *serviceName, int32_t useCode);

/* Activates one server: `version` is the interface version the host offers,
 * `local` the host record the server fills in (for a node server an
 * LWNodeHandler, for a panel server an LWInterface), `serverData` the token
 * startup returned. Answers one of the AFUNC_ codes.
 * [main thread, before the server is first used; may be repeated] */
typedef int32_t (*ActivateFunc)(int32_t version, GlobalFunc global, void *local,
                                void *serverData);

/* Tags of a server's tag list; the low 16 bits are a language qualifier
 * (0: every language). The list ends at the row whose string is null. */
#define SRVTAG_USERNAME 0x00000u   /* name shown to the user */
#define SRVTAG_NODEGROUP 0x70000u  /* node-editor menu group, '/'-separated */
#define SRVTAG_EDITORKIND 0x80000u /* kind of node editor that offers it (this module's own tag) */

/* One tag row; a list ends with a row whose string is null and tag 0. */
typedef struct ServerTagInfo {
    const char *string; /* the tag's text */
    uint32_t tag;       /* one of the SRVTAG_ values */
} ServerTagInfo;

/* One server of the module; the table ends with a record whose className is
 * null. Two records may share a name if their classes differ. */
typedef struct ServerRecord {
    const char *className;       /* "NodeHandler", "NodeInterface", ... */
    const char *name;            /* server name, unique within a class */
    ActivateFunc activate;       /* called before first use */
    const ServerTagInfo *tagInfo; /* tag list, or null */
} ServerRecord;

/* The module descriptor, exported under the symbol name `_mod_descrip`. */
typedef struct ModuleDescriptor {
    uint32_t sysSync;            /* MOD_SYSSYNC */
    uint32_t sysVersion;         /* MOD_SYSVER */
    uint32_t sysMachine;         /* platform code of the build */
    void *(*startup)(void);      /* once after loading; answers a token, null fails the load */
    void (*shutdown)(void *token); /* once before unloading, with the startup token */
    ServerRecord *serverDefs;    /* first record of the server table */
} ModuleDescriptor;

#define LWMODULE_DESCRIPTOR_SYMBOL "_mod_descrip"

/* Marks the descriptor as the module file's export: a DLL export on Windows
 * (which then exports nothing else), default visibility elsewhere. */
#if defined(_WIN32)
#define LWMODULE_EXPORT __declspec(dllexport)
#else
#define LWMODULE_EXPORT __attribute__((visibility("default")))
#endif

/* Server classes. */
#define LWNODE_HCLASS "NodeHandler"
#define LWNODE_ICLASS "NodeInterface"

/* Global services that hold a plain word rather than a record: the host
 * answers the word itself cast to a pointer. */
#define LWPRODUCTINFO_GLOBAL "Product Info" /* build number in bits 4..15 */
#define LWSYSTEMID_GLOBAL "System ID"       /* LWSYS_MODELER set in Modeler */
#define LWSYS_MODELER 0x10000000u
#define LWSYS_LAYOUT 0x00000000u
#define LWSYS_SCREAMERNET 0x20000000u

/* Answered only by a host that times one build of a module's evaluation
 * routines (the reference host's bench command): a word of processor
 * capability bits the module may use (SSE4.1 0x10, AVX2 0x80). The module
 * keeps only the bits the processor has and this word also has; a host that
 * does not answer leaves it every bit the processor has. */
#define QEL_PROCESSORMASK_GLOBAL "Qel Processor Mask"

#ifdef __cplusplus
}
#endif

#endif
