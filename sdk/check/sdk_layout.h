/* Every size and offset of the host's records as the host lays them out on
 * 64-bit Windows; the same numbers hold for the Linux x86-64 build, which the
 * reference host and the tests use. Included by sdk_check.c (C11) and
 * sdk_check.cpp, compiled for both targets, so a slot out of place fails the
 * build instead of crashing the host. */
#ifndef QEL_SDK_CHECK_LAYOUT_H
#define QEL_SDK_CHECK_LAYOUT_H

#include <stddef.h>

#include "lwsdk.h"

#ifdef __cplusplus
/* Both spellings are declarations, so each row works at file scope and ends with its own
   semicolon. They cost no code or data. */
#define QEL_LAYOUT(cond, what) static_assert(cond, what)
#else
/* C11's own keyword, usable without including assert.h. */
#define QEL_LAYOUT(cond, what) _Static_assert(cond, what)
#endif
/* The size counts tail padding, so it is also the stride of an array of the record. Stringizing
   joins into one literal, as in "ModuleDescriptor is 40 bytes". */
#define QEL_SIZE(rec, n) QEL_LAYOUT(sizeof(rec) == (n), #rec " is " #n " bytes")
/* The null pointer is never followed, because sizeof does not evaluate its operand. The width is
   tested beside the offset since padding can hide a change: a ServerTagInfo tag widened from 4 to
   8 bytes would still start at 8 and leave the record at 16. Array members count whole, so
   double[3] gives 24. */
#define QEL_AT(rec, member, off, n)                                                    \
    QEL_LAYOUT(offsetof(rec, member) == (off) && sizeof(((rec *)0)->member) == (n),    \
               #rec "." #member " at " #off ", " #n " bytes")


/* Three 4-byte words end at 12, and pointer alignment moves startup to 16; three pointers then
   reach 40. */
QEL_SIZE(ModuleDescriptor, 40);
QEL_AT(ModuleDescriptor, sysSync, 0, 4);
QEL_AT(ModuleDescriptor, sysVersion, 4, 4);
QEL_AT(ModuleDescriptor, sysMachine, 8, 4);
QEL_AT(ModuleDescriptor, startup, 16, 8);
QEL_AT(ModuleDescriptor, shutdown, 24, 8);
QEL_AT(ModuleDescriptor, serverDefs, 32, 8);

/* The server table is an array of these up to a null className, so a wrong size would misplace
   every record after the first. */
QEL_SIZE(ServerRecord, 32);
QEL_AT(ServerRecord, className, 0, 8);
QEL_AT(ServerRecord, name, 8, 8);
QEL_AT(ServerRecord, activate, 16, 8);
QEL_AT(ServerRecord, tagInfo, 24, 8);

/* The tag ends at 12 and 4 bytes of tail padding make the row 16, keeping the next row's string
   pointer aligned. */
QEL_SIZE(ServerTagInfo, 16);
QEL_AT(ServerTagInfo, string, 0, 8);
QEL_AT(ServerTagInfo, tag, 8, 4);

QEL_SIZE(LWNodeHandler, 48);
QEL_AT(LWNodeHandler, inst, 0, 8);
QEL_AT(LWNodeHandler, item, 8, 8);
QEL_AT(LWNodeHandler, rend, 16, 8);
QEL_AT(LWNodeHandler, evaluate, 24, 8);
/* Records of class versions before 3 end after this slot, at byte 40. */
QEL_AT(LWNodeHandler, customPreview, 32, 8);
/* Exists only from class version 3 on, so it may be filled only when that version was accepted. */
QEL_AT(LWNodeHandler, flags, 40, 8);

QEL_SIZE(LWInstanceFuncs, 56);
QEL_AT(LWInstanceFuncs, priv, 0, 8);
QEL_AT(LWInstanceFuncs, create, 8, 8);
QEL_AT(LWInstanceFuncs, destroy, 16, 8);
QEL_AT(LWInstanceFuncs, copy, 24, 8);
QEL_AT(LWInstanceFuncs, load, 32, 8);
QEL_AT(LWInstanceFuncs, save, 40, 8);
QEL_AT(LWInstanceFuncs, descln, 48, 8);

QEL_SIZE(LWItemFuncs, 24);
QEL_AT(LWItemFuncs, useItems, 0, 8);
QEL_AT(LWItemFuncs, changeID, 8, 8);
QEL_AT(LWItemFuncs, changeName, 16, 8);

QEL_SIZE(LWRenderFuncs, 24);
QEL_AT(LWRenderFuncs, init, 0, 8);
QEL_AT(LWRenderFuncs, cleanup, 8, 8);
QEL_AT(LWRenderFuncs, newTime, 16, 8);

/* Seven pointers make 56. The four setters and updaters after chanGrp are held only by this total,
   which fixes their number and width but not their order; a slot that comes into use needs a row
   of its own. */
QEL_SIZE(LWNodeFuncs, 56);
QEL_AT(LWNodeFuncs, nodeName, 0, 8);
QEL_AT(LWNodeFuncs, serverUserName, 8, 8);
QEL_AT(LWNodeFuncs, chanGrp, 16, 8);

QEL_SIZE(LWNodeInputFuncs, 96);
QEL_AT(LWNodeInputFuncs, create, 0, 8);
QEL_AT(LWNodeInputFuncs, destroy, 8, 8);
QEL_AT(LWNodeInputFuncs, evaluate, 16, 8);
QEL_AT(LWNodeInputFuncs, check, 24, 8);
QEL_AT(LWNodeInputFuncs, first, 32, 8);
QEL_AT(LWNodeInputFuncs, next, 40, 8);
/* Five unlisted slots, previous through disconnect, fill 48 to 87 and put node at 88. */
QEL_AT(LWNodeInputFuncs, node, 88, 8);

/* As large as LWNodeInputFuncs but ordered differently: getValue and getType push first to 40,
   where the input record has next. */
QEL_SIZE(LWNodeOutputFuncs, 96);
QEL_AT(LWNodeOutputFuncs, create, 0, 8);
QEL_AT(LWNodeOutputFuncs, destroy, 8, 8);
QEL_AT(LWNodeOutputFuncs, setValue, 16, 8);
QEL_AT(LWNodeOutputFuncs, getType, 32, 8);
QEL_AT(LWNodeOutputFuncs, first, 40, 8);
QEL_AT(LWNodeOutputFuncs, next, 48, 8);

QEL_SIZE(LWEnvelopeFuncs, 160);
QEL_AT(LWEnvelopeFuncs, createGroup, 16, 8);
QEL_AT(LWEnvelopeFuncs, destroyGroup, 24, 8);

/* The ten listed slots fill bytes 0 to 79; the total accounts for the remaining 40. */
QEL_SIZE(LWVParmFuncs, 120);
QEL_AT(LWVParmFuncs, create, 0, 8);
QEL_AT(LWVParmFuncs, destroy, 8, 8);
QEL_AT(LWVParmFuncs, setup, 16, 8);
QEL_AT(LWVParmFuncs, copy, 24, 8);
QEL_AT(LWVParmFuncs, load, 32, 8);
QEL_AT(LWVParmFuncs, save, 40, 8);
QEL_AT(LWVParmFuncs, getVal, 48, 8);
QEL_AT(LWVParmFuncs, setVal, 56, 8);
QEL_AT(LWVParmFuncs, getState, 64, 8);
QEL_AT(LWVParmFuncs, setState, 72, 8);

QEL_SIZE(LWInterface, 32);
QEL_AT(LWInterface, inst, 0, 8);
QEL_AT(LWInterface, panel, 8, 8);
QEL_AT(LWInterface, options, 16, 8);
QEL_AT(LWInterface, command, 24, 8);

QEL_SIZE(LWXPanelFuncs, 112);
QEL_AT(LWXPanelFuncs, version, 0, 4);
QEL_AT(LWXPanelFuncs, create, 16, 8);
QEL_AT(LWXPanelFuncs, destroy, 24, 8);
QEL_AT(LWXPanelFuncs, describe, 32, 8);
QEL_AT(LWXPanelFuncs, hint, 40, 8);
QEL_AT(LWXPanelFuncs, getData, 48, 8);
QEL_AT(LWXPanelFuncs, setData, 56, 8);
QEL_AT(LWXPanelFuncs, viewInst, 80, 8);
QEL_AT(LWXPanelFuncs, viewRefresh, 88, 8);

QEL_SIZE(LWXPanelControl, 24);
QEL_AT(LWXPanelControl, cid, 0, 4);
QEL_AT(LWXPanelControl, label, 8, 8);
QEL_AT(LWXPanelControl, ctrlclass, 16, 8);

QEL_SIZE(LWXPanelDataDesc, 24);
QEL_AT(LWXPanelDataDesc, vid, 0, 4);
QEL_AT(LWXPanelDataDesc, name, 8, 8);
QEL_AT(LWXPanelDataDesc, datatype, 16, 8);

QEL_SIZE(LWItemInfo, 272);
QEL_AT(LWItemInfo, first, 0, 8);
QEL_AT(LWItemInfo, next, 8, 8);
QEL_AT(LWItemInfo, type, 56, 8);
QEL_AT(LWItemInfo, name, 64, 8);
QEL_AT(LWItemInfo, flags, 136, 8);

QEL_SIZE(LWLightInfo, 144);
QEL_AT(LWLightInfo, ambient, 0, 8);
QEL_AT(LWLightInfo, type, 8, 8);
QEL_AT(LWLightInfo, color, 16, 8);
QEL_AT(LWLightInfo, flags, 40, 8);
QEL_AT(LWLightInfo, intensity, 112, 8);

QEL_SIZE(LWSceneInfo, 344);
QEL_AT(LWSceneInfo, name, 0, 8);
/* An offset that is not a multiple of 8 depends on the 4-byte widths around it. A C long would
   break it on one target, being 4 bytes on 64-bit Windows and 8 on Linux x86-64. */
QEL_AT(LWSceneInfo, renderOpts, 28, 4);
QEL_AT(LWSceneInfo, frameStart, 32, 4);
QEL_AT(LWSceneInfo, frameEnd, 36, 4);
QEL_AT(LWSceneInfo, framesPerSecond, 48, 8);

QEL_SIZE(LWObjectInfo, 264);
QEL_AT(LWObjectInfo, shadowOpts, 24, 8);
QEL_AT(LWObjectInfo, excluded, 152, 8);
/* Last member: 256 + 8 gives the full 264. */
QEL_AT(LWObjectInfo, shadowoffsetdistance, 256, 8);

QEL_SIZE(LWNodalAccess, 656);
QEL_AT(LWNodalAccess, sx, 0, 4);
QEL_AT(LWNodalAccess, sy, 4, 4);
QEL_AT(LWNodalAccess, oPos, 8, 24);
QEL_AT(LWNodalAccess, wPos, 32, 24);
QEL_AT(LWNodalAccess, gNorm, 56, 24);
QEL_AT(LWNodalAccess, wNorm, 80, 24);
QEL_AT(LWNodalAccess, wNorm0, 104, 24);
QEL_AT(LWNodalAccess, raySource, 128, 24);
QEL_AT(LWNodalAccess, rayLength, 152, 8);
QEL_AT(LWNodalAccess, spotSize, 160, 8);
QEL_AT(LWNodalAccess, cosine, 168, 8);
QEL_AT(LWNodalAccess, bumpHeight, 176, 8);
/* Nine doubles, 72 bytes, so the two matrices span 184 to 327 and the callbacks start at 328. */
QEL_AT(LWNodalAccess, oXfrm, 184, 72);
QEL_AT(LWNodalAccess, wXfrm, 256, 72);
QEL_AT(LWNodalAccess, illuminate, 328, 8);
QEL_AT(LWNodalAccess, illuminateSample, 336, 8);
QEL_AT(LWNodalAccess, rayTrace, 344, 8);
QEL_AT(LWNodalAccess, rayCast, 352, 8);
QEL_AT(LWNodalAccess, rayShade, 360, 8);
QEL_AT(LWNodalAccess, rayTraceMode, 368, 8);
/* Ends at 380; 4 bytes of padding bring the sourceID pointer to 384. */
QEL_AT(LWNodalAccess, bounces, 376, 4);
QEL_AT(LWNodalAccess, sourceID, 384, 8);
QEL_AT(LWNodalAccess, objID, 392, 8);
QEL_AT(LWNodalAccess, polNum, 400, 4);
QEL_AT(LWNodalAccess, verts, 408, 32);
/* Floats, unlike the double vectors above: 4 x 4 = 16 here and 4 x 3 x 4 = 48 for vertsWPos.
   Doubles would shift every later slot. */
QEL_AT(LWNodalAccess, weights, 440, 16);
QEL_AT(LWNodalAccess, vertsWPos, 456, 48);
QEL_AT(LWNodalAccess, polygon, 504, 8);
QEL_AT(LWNodalAccess, incomingEta, 512, 8);
/* Pairs with flags to fill 520 to 527, so no padding falls between them or before randomData. */
QEL_AT(LWNodalAccess, ResourceContextIndex, 520, 4);
QEL_AT(LWNodalAccess, flags, 524, 4);
QEL_AT(LWNodalAccess, randomData, 528, 8);
QEL_AT(LWNodalAccess, randomFloat, 536, 8);
QEL_AT(LWNodalAccess, illuminateNormal, 544, 8);
QEL_AT(LWNodalAccess, illuminateSampleNormal, 552, 8);
QEL_AT(LWNodalAccess, subsx, 560, 8);
QEL_AT(LWNodalAccess, subsy, 568, 8);
QEL_AT(LWNodalAccess, rayDir, 576, 24);
QEL_AT(LWNodalAccess, rayTraceData, 600, 8);
QEL_AT(LWNodalAccess, rayTraceShade, 608, 8);
QEL_AT(LWNodalAccess, render, 616, 8);
QEL_AT(LWNodalAccess, getVal, 624, 8);
QEL_AT(LWNodalAccess, setVal, 632, 8);
/* The part added by class version 3 starts here, so a host offering an earlier version provides
   nothing from byte 640 on. */
QEL_AT(LWNodalAccess, outsiz, 640, 4);
QEL_AT(LWNodalAccess, VertexIndexes, 648, 8);

/* Identifier lists are arrays of these rows; the 4-byte id is padded to 8 ahead of the token
   pointer. */
QEL_SIZE(LWBlockIdent, 16);
QEL_AT(LWBlockIdent, id, 0, 4);
QEL_AT(LWBlockIdent, token, 8, 8);

/* Sixteen 8-byte steps, with ioMode padded to fill the first. The readers are all pointers of one
   size, so only the rows by name catch two of them swapped. */
QEL_SIZE(LWLoadState, 128);
QEL_AT(LWLoadState, ioMode, 0, 4);
QEL_AT(LWLoadState, readData, 8, 8);
QEL_AT(LWLoadState, read, 16, 8);
QEL_AT(LWLoadState, readI1, 24, 8);
QEL_AT(LWLoadState, readI2, 32, 8);
QEL_AT(LWLoadState, readI4, 40, 8);
QEL_AT(LWLoadState, readU1, 48, 8);
QEL_AT(LWLoadState, readU2, 56, 8);
QEL_AT(LWLoadState, readU4, 64, 8);
QEL_AT(LWLoadState, readFP, 72, 8);
QEL_AT(LWLoadState, readStr, 80, 8);
QEL_AT(LWLoadState, readID, 88, 8);
QEL_AT(LWLoadState, findBlk, 96, 8);
QEL_AT(LWLoadState, endBlk, 104, 8);
QEL_AT(LWLoadState, depth, 112, 8);
/* Sits last, after depth, not beside readFP; moving it there would shift readStr and everything
   behind it. */
QEL_AT(LWLoadState, readDP, 120, 8);

/* Mirrors LWLoadState slot for slot, with beginBlk at 96 in the place of findBlk. */
QEL_SIZE(LWSaveState, 128);
QEL_AT(LWSaveState, ioMode, 0, 4);
QEL_AT(LWSaveState, writeData, 8, 8);
QEL_AT(LWSaveState, write, 16, 8);
QEL_AT(LWSaveState, writeI1, 24, 8);
QEL_AT(LWSaveState, writeI2, 32, 8);
QEL_AT(LWSaveState, writeI4, 40, 8);
QEL_AT(LWSaveState, writeU1, 48, 8);
QEL_AT(LWSaveState, writeU2, 56, 8);
QEL_AT(LWSaveState, writeU4, 64, 8);
QEL_AT(LWSaveState, writeFP, 72, 8);
QEL_AT(LWSaveState, writeStr, 80, 8);
QEL_AT(LWSaveState, writeID, 88, 8);
QEL_AT(LWSaveState, beginBlk, 96, 8);
QEL_AT(LWSaveState, endBlk, 104, 8);
QEL_AT(LWSaveState, depth, 112, 8);
QEL_AT(LWSaveState, writeDP, 120, 8);

/* The caller supplies this record and rayShade fills it whole, so a smaller one would have memory
   beyond it overwritten. It matches LWNodalAccess only through gNorm: byte 80 is spotSize here and
   wNorm there. */
QEL_SIZE(LWShaderAccess, 912);
QEL_AT(LWShaderAccess, sx, 0, 4);
QEL_AT(LWShaderAccess, oPos, 8, 24);
QEL_AT(LWShaderAccess, wPos, 32, 24);
QEL_AT(LWShaderAccess, gNorm, 56, 24);
QEL_AT(LWShaderAccess, spotSize, 80, 8);
QEL_AT(LWShaderAccess, raySource, 88, 24);
/* Unlisted rayLength and cosine at 112 and 120, then two 72-byte matrices from 128, lead to 272. */
QEL_AT(LWShaderAccess, objID, 272, 8);
QEL_AT(LWShaderAccess, polNum, 280, 4);
QEL_AT(LWShaderAccess, wNorm, 288, 24);
QEL_AT(LWShaderAccess, color, 312, 24);
QEL_AT(LWShaderAccess, roughness, 384, 8);
QEL_AT(LWShaderAccess, illuminate, 392, 8);
QEL_AT(LWShaderAccess, rayShade, 416, 8);
/* Shares one 8-byte step with bounces, whereas LWNodalAccess keeps the two far apart. */
QEL_AT(LWShaderAccess, flags, 424, 4);
QEL_AT(LWShaderAccess, bounces, 428, 4);
QEL_AT(LWShaderAccess, sourceID, 432, 8);
QEL_AT(LWShaderAccess, wNorm0, 440, 24);
QEL_AT(LWShaderAccess, verts, 512, 32);
QEL_AT(LWShaderAccess, weights, 544, 16);
QEL_AT(LWShaderAccess, vertsWPos, 560, 48);
QEL_AT(LWShaderAccess, polygon, 608, 8);
QEL_AT(LWShaderAccess, rayTraceMode, 664, 8);
QEL_AT(LWShaderAccess, incomingEta, 672, 8);
QEL_AT(LWShaderAccess, ResourceContextIndex, 680, 4);
QEL_AT(LWShaderAccess, diffuse_shade, 688, 24);
/* Third 24-byte step after diffuse_shade: 688 + 3 x 24 = 760, past specular_shade and
   refract_shade. */
QEL_AT(LWShaderAccess, reflect_shade, 760, 24);
QEL_AT(LWShaderAccess, illuminateSample, 784, 8);
QEL_AT(LWShaderAccess, randomData, 792, 8);
QEL_AT(LWShaderAccess, subsx, 824, 8);
QEL_AT(LWShaderAccess, bumpDropoff, 840, 8);
QEL_AT(LWShaderAccess, rayDir, 848, 24);
QEL_AT(LWShaderAccess, render, 888, 8);
QEL_AT(LWShaderAccess, getVal, 896, 8);
/* Ends the record at 904 + 8 = 912. */
QEL_AT(LWShaderAccess, setVal, 904, 8);

#endif
