/* Panels described as data ("LWXPanel"), the interface record a panel server
 * fills, and "Instance Update". */
#ifndef QEL_SDK_LWPANEL_H
#define QEL_SDK_LWPANEL_H

#include <stdint.h>

#include "lwhandler.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LWXPanel_ *LWXPanelID;

/* Panel kinds. */
#define LWXP_VIEW 1 /* values read and written through get and set routines */
#define LWXP_FORM 2

/* One control: identifier, label and control kind ("color-env", "iChoice",
 * "string", ...). A list ends with cid 0. */
typedef struct LWXPanelControl {
    uint32_t cid;
    const char *label;
    const char *ctrlclass;
} LWXPanelControl;

/* One data description row: value identifier, name and data type
 * ("integer", "float", "string", "percent-env", ...). Ends with vid 0. */
typedef struct LWXPanelDataDesc {
    uint32_t vid;
    const char *name;
    const char *datatype;
} LWXPanelDataDesc;

/* A hint list is an array of pointer-sized words: a tag, then its
 * arguments, repeated, ended by a 0 tag. The low byte of a tag gives its
 * argument count (bits 0..6), and bit 7 says that a 0-ended list of words
 * follows the counted arguments. */
typedef intptr_t LWXPanelHint;
#define LWXPHINT_ARGCOUNT(tag) ((int32_t)((tag) & 0x7F))
#define LWXPHINT_HASLIST(tag) (((tag) & 0x80) != 0)

#define XPTAG_CHGNOTIFY 0x3D000F01  /* (routine) change notification */
#define XPTAG_DELETE 0x3D000E01     /* (cid) the control is not shown */
#define XPTAG_MIN 0x3D014002        /* (cid, minimum) */
#define XPTAG_MAX 0x3D014102        /* (cid, maximum) */
#define XPTAG_RANGE 0x3D014304      /* (cid, minimum, maximum, step) integers */
#define XPTAG_HARDMINMAX 0x3D014703 /* (cid, hard minimum, hard maximum) */
#define XPTAG_STRLIST 0x3D014503    /* (cid, null-ended label list, 0) */
#define XPTAG_ENABLE 0x3D01F984     /* (cid, 0, 0, 0, dependent cids..., 0) */
#define XPTAG_DIVADD 0x3D021481     /* (cid, 0): a divider after the control */
#define XPTAG_LEFT 0x3D021280       /* (cids..., 0): those controls aligned left */
#define XPTAG_TRACK 0x3D006802      /* (cid, on): whether dragging reports LWXPEVENT_TRACK */

/* Change-notification routine; event LWXPEVENT_VALUE is a value change.
 * Answers a refresh code: 0 (LWXPRC_NONE) when the panel need not redraw. */
typedef int32_t LWXPanelChangeNotifyFunc(LWXPanelID panel, uint32_t cid, uint32_t vid,
                                         int32_t event);
#define LWXPEVENT_TRACK 1
#define LWXPEVENT_VALUE 2
#define LWXPRC_NONE 0
#define LWXPRC_DFLT 1

/* View-panel value routines: get answers a pointer to the value (an
 * LWVParmID for "-env" kinds, a char text for strings, an int32_t or double
 * otherwise) or null for no value; set stores it and answers a refresh
 * code: LWXPRC_DFLT (1) when the id is the plug-in's, 0 otherwise. */
typedef void *LWXPanelGetFunc(void *inst, uint32_t vid);
typedef int32_t LWXPanelSetFunc(void *inst, uint32_t vid, void *value);

/* "LWXPanel". [main thread] */
#define LWXPANELFUNCS_GLOBAL "LWXPanel"
typedef struct LWXPanelFuncs {
    int32_t version;
    void *drawf;  /* the host's drawing routines for custom controls (data) */
    LWXPanelID (*create)(int32_t type, LWXPanelControl *controls);
    void (*destroy)(LWXPanelID panel);
    void (*describe)(LWXPanelID panel, LWXPanelDataDesc *data, LWXPanelGetFunc *get,
                     LWXPanelSetFunc *set);
    /* Applies a hint list to the panel (cid 0) or to one control. */
    void (*hint)(LWXPanelID panel, uint32_t cid, LWXPanelHint *hints);
    void *(*getData)(LWXPanelID panel, uint32_t cid);
    void (*setData)(LWXPanelID panel, uint32_t cid, void *data);
    /* A form panel's values, by value id. */
    void *(*formGet)(LWXPanelID panel, uint32_t vid);
    void (*formSet)(LWXPanelID panel, uint32_t vid, void *value);
    /* Makes `inst` the instance a view panel reads and writes. */
    void (*viewInst)(LWXPanelID panel, void *inst);
    /* Re-reads every value through the get routine and redraws. */
    void (*viewRefresh)(LWXPanelID panel);
    /* Shows a form panel, modal or not. */
    int32_t (*post)(LWXPanelID panel);
    int32_t (*open)(LWXPanelID panel);
} LWXPanelFuncs;

/* The interface class version the panel records describe; a panel server
 * refuses lower versions. */
#define LWINTERFACE_VERSION 4

/* The record a NodeInterface server fills at activation. */
typedef struct LWInterface {
    LWInstance inst;             /* in: the instance the panel is for */
    LWXPanelID panel;            /* out: its panel, or null */
    LWError (*options)(LWInstance inst);   /* out: options routine, or null */
    LWError (*command)(LWInstance inst, const char *command); /* out, or null */
} LWInterface;

/* "Instance Update": tells the host an instance of a class changed. */
#define LWINSTUPDATE_GLOBAL "Instance Update"
typedef void LWInstUpdate(const char *className, void *inst);

#ifdef __cplusplus
}
#endif

#endif
