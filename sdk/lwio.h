/* Block-structured scene storage as a plug-in sees it: the host's load and
 * save states and the block identifier rows a plug-in searches for. */
#ifndef QEL_SDK_LWIO_H
#define QEL_SDK_LWIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Four characters packed with the first one in the most significant byte. */
#define LWID_(a, b, c, d) \
    ((((uint32_t)(a)) << 24) | (((uint32_t)(b)) << 16) | (((uint32_t)(c)) << 8) | ((uint32_t)(d)))

/* One block identifier: the 4-character id written in binary storage and the
 * token written in text storage. A list of rows ends with id 0, token null. */
typedef struct LWBlockIdent {
    uint32_t id;
    const char *token;
} LWBlockIdent;

/* Storage forms. */
#define LWIO_BINARY 0
#define LWIO_ASCII 1

/* Reading state. Every operation takes `readData` as its first argument.
 * The slots are in the host's order; the raw and 1-byte reads come first.
 * [main thread, only inside a load callback] */
typedef struct LWLoadState {
    int32_t ioMode;  /* LWIO_BINARY or LWIO_ASCII */
    void *readData;  /* the host's reading context */
    /* Reads n raw bytes (binary storage only); answers how many were read. */
    int32_t (*read)(void *readData, char *buf, int32_t n);
    /* Read up to n values of the kind; answer how many were read (0..n);
     * -1 on malformed data. */
    int32_t (*readI1)(void *readData, char *vals, int32_t n);
    int32_t (*readI2)(void *readData, int16_t *vals, int32_t n);
    int32_t (*readI4)(void *readData, int32_t *vals, int32_t n);
    int32_t (*readU1)(void *readData, uint8_t *vals, int32_t n);
    int32_t (*readU2)(void *readData, uint16_t *vals, int32_t n);
    int32_t (*readU4)(void *readData, uint32_t *vals, int32_t n);
    int32_t (*readFP)(void *readData, float *vals, int32_t n);
    /* Reads one string into buf (at most bufSize - 1 bytes, always
     * terminated when bufSize > 0). Answers the stored string's true length,
     * which may exceed bufSize - 1, or -1 when no string could be read. */
    int32_t (*readStr)(void *readData, char *buf, int32_t bufSize);
    /* Reads a block identifier (4 characters, or a token of the list in
     * text storage); answers the row's id or 0. */
    uint32_t (*readID)(void *readData, const LWBlockIdent *list);
    /* Finds the next block, at the current nesting level, whose id or token
     * is in `list`; blocks not in the list are skipped. Answers the row's id
     * (the id also when the block was found by its token), or 0 when the
     * level has no further such block. Entering a block nests one level. */
    uint32_t (*findBlk)(void *readData, const LWBlockIdent *list);
    /* Leaves the block last found, skipping whatever of it was not read. */
    void (*endBlk)(void *readData);
    /* Current nesting depth, 0 outside every block. */
    int32_t (*depth)(void *readData);
    int32_t (*readDP)(void *readData, double *vals, int32_t n);
} LWLoadState;

/* Writing state. Every operation takes `writeData` as its first argument.
 * [main thread, only inside a save callback] */
typedef struct LWSaveState {
    int32_t ioMode;   /* LWIO_BINARY or LWIO_ASCII */
    void *writeData;  /* the host's writing context */
    /* Writes n raw bytes (binary storage only). */
    void (*write)(void *writeData, const char *buf, int32_t n);
    void (*writeI1)(void *writeData, const char *vals, int32_t n);
    void (*writeI2)(void *writeData, const int16_t *vals, int32_t n);
    void (*writeI4)(void *writeData, const int32_t *vals, int32_t n);
    void (*writeU1)(void *writeData, const uint8_t *vals, int32_t n);
    void (*writeU2)(void *writeData, const uint16_t *vals, int32_t n);
    void (*writeU4)(void *writeData, const uint32_t *vals, int32_t n);
    void (*writeFP)(void *writeData, const float *vals, int32_t n);
    /* Writes one terminated string. */
    void (*writeStr)(void *writeData, const char *str);
    /* Writes a block identifier as a value (its id, or its token in text). */
    void (*writeID)(void *writeData, const LWBlockIdent *row);
    /* Opens a block for the row; a leaf block holds only values, a non-leaf
     * block may hold nested blocks. Blocks nest until endBlk. */
    void (*beginBlk)(void *writeData, const LWBlockIdent *row, int32_t leaf);
    /* Closes the block last opened. */
    void (*endBlk)(void *writeData);
    int32_t (*depth)(void *writeData);
    void (*writeDP)(void *writeData, const double *vals, int32_t n);
} LWSaveState;

#ifdef __cplusplus
}
#endif

#endif
