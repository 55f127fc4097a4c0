/* Morvane: the converter library and runtime services for clip modules.
 *
 * A clip module opens its resources through this library, hands them to the
 * ObjectConverter, and passes hosts a handle to the decoded image set. Hosts
 * use the same library to turn that handle back into the image set, read it,
 * decode its bitmaps and release it.
 *
 * Every function is a plain C function; nothing throws. The header is C99.
 *
 * Failures. A function that fails says so by its result (0 or null, as each
 * says), writes nothing through its out-parameters and records a description
 * of the failure for the calling thread (MorvaneLastErrorGet): a code, the
 * layer at fault and where in it. A successful call never changes the last
 * failure, as errno: read it right after a call that said it failed, not to
 * learn whether one did. Every result is unambiguous: no success looks like a
 * failure (an empty map or the end of a stream is reported beside the result,
 * not as 0). MorvaneResourceOpen alone records nothing for an absent name.
 *
 * Growth. Every struct the library fills in caller memory (MorvaneError,
 * MorvaneClip, MorvaneFrame) starts with a `size` member that the caller sets
 * to sizeof the struct it was compiled with, e.g.
 *     MorvaneFrame frame = {.size = sizeof(MorvaneFrame)};     (C)
 *     MorvaneFrame frame{}; frame.size = sizeof frame;        (C++)
 * The library writes only the members that fit in that size, so a struct
 * grows by new members at its end and callers built against an older header
 * keep working; a size below the struct's first published size is refused
 * (MORVANE_ERROR_BAD_ARGUMENT). Structs the library allocates (MorvaneImage)
 * may grow at their end too: a caller never allocates or copies one. Enum
 * values never change; new ones are added.
 *
 * Threads. The last failure belongs to each thread. An image set and every
 * value, key and bitmap in it are read-only once made: any number of threads
 * may read, decode and look into one image set at the same time, and take
 * and release references to it. Handles live in one process-wide table that
 * every thread may use at once. A stream, and a decoded image, is used by one
 * thread at a time. The decode budget is process-wide; it may be set while
 * other threads decode (they see the old or the new value).
 *
 * Names: Morvane, the thing, then what is done to it or read from it
 * (MorvaneStreamClose, MorvaneImageSetRelease, MorvaneLastErrorGet,
 * MorvaneMapGetCount). A changed function gets a new name; the old one keeps
 * its behaviour or is gone, so an old caller is refused by name, never
 * misled (docs/abi.md).
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(MORVANE_BUILDING)
#define MORVANE_API __declspec(dllexport)
#else
#define MORVANE_API __declspec(dllimport)
#endif
#else
#define MORVANE_API __attribute__((visibility("default")))
#endif

#include "morvane/morvane_identity.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text, MORVANE_VERSION_TEXT of the library loaded. */
MORVANE_API const char* MorvaneVersion(void);
/* MORVANE_VERSION_NUMBER of the library loaded, which may be later than the
 * header a host was built with. */
MORVANE_API uint32_t MorvaneVersionNumber(void);

/* ---- Failures ---------------------------------------------------------- */

/* What went wrong, as MorvaneError.code. 0 is no failure; every failure has
 * a code of its own. Damaged input has one code per layer of the package;
 * MorvaneError.layer names the layer in words for every code. */
typedef enum MorvaneErrorCode {
  MORVANE_OK = 0,                  /* no failure */
  MORVANE_ERROR_BAD_ARGUMENT = 1,  /* a null or otherwise unusable argument */
  MORVANE_ERROR_WRONG_KIND = 2,    /* a value of another kind than the call reads */
  MORVANE_ERROR_OUT_OF_RANGE = 3,  /* an index or position beyond the end */
  MORVANE_ERROR_NOT_FOUND = 4,     /* no such resource: the converter got no stream */
  MORVANE_ERROR_BAD_HANDLE = 5,    /* a zero, unknown or already released handle */
  MORVANE_ERROR_OVER_LIMIT = 6,    /* input over a size, depth, pixel or decode-budget limit; a full handle table */
  MORVANE_ERROR_OUT_OF_MEMORY = 7, /* an allocation failed */
  MORVANE_ERROR_READ_ONLY = 8,     /* writing to a resource stream */
  MORVANE_ERROR_UNCONVERTIBLE = 9, /* text the narrow encoding cannot take */
  MORVANE_ERROR_INTERNAL = 10,     /* a failure inside the library that fits no other code */
  MORVANE_ERROR_DAMAGED_RESOURCES = 16,    /* the module's resource section */
  MORVANE_ERROR_DAMAGED_CONTAINER = 17,    /* the package container (LZMA) */
  MORVANE_ERROR_DAMAGED_OBJECT_GRAPH = 18, /* the object-graph stream inside it */
  MORVANE_ERROR_DAMAGED_IMAGE_SET = 19,    /* the image set's keys, kinds or frame table references */
  MORVANE_ERROR_DAMAGED_CONFIG = 20,       /* the config text (JSON frame table) */
  MORVANE_ERROR_DAMAGED_PNG = 21           /* one bitmap's PNG data */
} MorvaneErrorCode;

/* A code in words ("bad argument", "damaged PNG data", ...): static text for
 * every value, "unknown error code" for one outside the enum. */
MORVANE_API const char* MorvaneErrorName(int32_t code);

typedef struct MorvaneError {
  uint32_t size;       /* set by the caller: sizeof(MorvaneError) */
  int32_t code;        /* a MorvaneErrorCode, never MORVANE_OK for a recorded failure */
  const char* layer;   /* e.g. "package container", "object-graph stream", "handle" */
  int64_t offset;      /* byte offset within that layer's input, or -1 */
  int64_t record;      /* record index within that layer, or -1 */
  const char* message; /* what was wrong */
  const char* text;    /* layer, position and message as one line */
} MorvaneError;

/* Copies the calling thread's last failure into `out` and returns 1; returns
 * 0 when none is recorded, and -1 (writing nothing) when `out` is null or
 * `out->size` too small. The strings stay valid until the next Morvane call
 * on this thread. Records nothing itself. */
MORVANE_API int MorvaneLastErrorGet(MorvaneError* out);
/* The last failure's code, or MORVANE_OK when there is none. */
MORVANE_API int32_t MorvaneLastErrorCode(void);
/* The last failure's one-line text, or "" when there is none. */
MORVANE_API const char* MorvaneLastErrorText(void);
/* Forgets the calling thread's last failure. */
MORVANE_API void MorvaneLastErrorClear(void);
/* Lets a module record a failure of its own, in layer "module" (e.g. a
 * refused argument: MORVANE_ERROR_BAD_ARGUMENT). A `code` of MORVANE_OK or
 * one outside the enum is recorded as MORVANE_ERROR_INTERNAL. */
MORVANE_API void MorvaneReportFailure(int32_t code, const char* message);

/* ---- Resource streams --------------------------------------------------- */

/* A read-only, seekable byte stream. It belongs to whoever receives it; the
 * converter's functions take it over and close it. */
typedef struct MorvaneStream MorvaneStream;

/* Opens the resource named exactly `name` in the module resource section at
 * `section` (`size` bytes). Returns a new stream at position 0 and sets
 * `*status` (when `status` is not null) to MORVANE_OK. Otherwise returns null
 * and sets `*status` to why:
 * - MORVANE_ERROR_NOT_FOUND: no resource has that name. This is no failure
 *   and records nothing; a module hands the absence on to the converter.
 * - MORVANE_ERROR_DAMAGED_RESOURCES: the section is damaged (recorded).
 * - MORVANE_ERROR_BAD_ARGUMENT, MORVANE_ERROR_OUT_OF_MEMORY (recorded). */
MORVANE_API MorvaneStream* MorvaneResourceOpen(const void* section, size_t size, const char* name, int32_t* status);
/* A stream over `size` borrowed bytes that must outlive it; null on failure. */
MORVANE_API MorvaneStream* MorvaneStreamOverMemory(const void* data, size_t size);
/* Reads up to `count` bytes into `buffer`: 1 and how many were read through
 * `*read` (0 only at the end of the stream, or for a `count` of 0); 0 on
 * failure (a null stream, or a null `buffer` or `read`). */
MORVANE_API int MorvaneStreamReadBytes(MorvaneStream* stream, void* buffer, size_t count, size_t* read);
/* Moves to `position` (at most the length); returns 1, or 0 when out of range. */
MORVANE_API int MorvaneStreamSeek(MorvaneStream* stream, uint64_t position);
/* The length and the position; 0 (recorded) for a null stream. */
MORVANE_API uint64_t MorvaneStreamLength(const MorvaneStream* stream);
MORVANE_API uint64_t MorvaneStreamPosition(const MorvaneStream* stream);
/* Writing is refused: always returns 0 and records a failure. */
MORVANE_API size_t MorvaneStreamWrite(MorvaneStream* stream, const void* buffer, size_t count);
MORVANE_API void MorvaneStreamClose(MorvaneStream* stream);

/* ---- Values of an image set --------------------------------------------- */

typedef struct MorvaneImageSet MorvaneImageSet;
/* A text, map or bitmap inside an image set; borrowed, valid while the image
 * set is held (through a handle or a reference). */
typedef struct MorvaneValue MorvaneValue;

/* MORVANE_NO_VALUE answers a null value (and records MORVANE_ERROR_BAD_ARGUMENT). */
typedef enum MorvaneValueKind {
  MORVANE_NO_VALUE = 0,
  MORVANE_TEXT = 1,
  MORVANE_MAP = 2,
  MORVANE_BITMAP = 3
} MorvaneValueKind;
/* MORVANE_NOT_A_MAP answers a value that is no map (recorded as a failure). */
typedef enum MorvaneMapValueType {
  MORVANE_NOT_A_MAP = 0,
  MORVANE_MAP_OF_OBJECT = 1,
  MORVANE_MAP_OF_BITMAP = 2
} MorvaneMapValueType;

/* The root map; null (recorded) for a null set. */
MORVANE_API const MorvaneValue* MorvaneImageSetRoot(const MorvaneImageSet* set);
/* Another reference to `set`; each reference is released once. Null is
 * passed through, and released as nothing. */
MORVANE_API MorvaneImageSet* MorvaneImageSetRetain(MorvaneImageSet* set);
MORVANE_API void MorvaneImageSetRelease(MorvaneImageSet* set);
/* Bytes the image set keeps alive: its stream and its tree, and its frame
 * view once one was asked for. */
MORVANE_API size_t MorvaneImageSetRetainedBytes(const MorvaneImageSet* set);

MORVANE_API MorvaneValueKind MorvaneValueGetKind(const MorvaneValue* value);
/* 1 and the map's number of pairs through `*count`; 0 when `map` is no map
 * or `count` null. */
MORVANE_API int MorvaneMapGetCount(const MorvaneValue* map, size_t* count);
MORVANE_API MorvaneMapValueType MorvaneMapGetValueType(const MorvaneValue* map);
/* The pair at `index` in stored order; its key (not NUL-terminated) through
 * `key`/`keyLength`, either of which may be null when the caller does not
 * want it. Null (a failure) when `index` is out of range or `map` is no map. */
MORVANE_API const MorvaneValue* MorvaneMapEntry(const MorvaneValue* map, size_t index, const char** key,
                                                size_t* keyLength);
/* Exact, case-sensitive lookup: 1 and the value through `*value`, which is
 * null when no pair has that key (no failure); 0 when `map` is no map or an
 * argument is null (`key` may be null for a `keyLength` of 0). */
MORVANE_API int MorvaneMapLookup(const MorvaneValue* map, const char* key, size_t keyLength,
                                 const MorvaneValue** value);
/* A text's UTF-8 bytes, not NUL-terminated. Null when `value` is no text. */
MORVANE_API const char* MorvaneTextData(const MorvaneValue* text, size_t* length);
/* A bitmap's PNG bytes. Null when `value` is no bitmap. */
MORVANE_API const uint8_t* MorvaneBitmapData(const MorvaneValue* bitmap, size_t* length);

/* A decoded bitmap: 8-bit straight-alpha RGBA, rows top to bottom. The
 * library allocates it; members may be added at its end. */
typedef struct MorvaneImage {
  uint32_t width;
  uint32_t height;
  uint8_t* rgba; /* width * height * 4 bytes */
} MorvaneImage;

/* A bitmap's size in pixels from its PNG header alone, for a host that lays
 * out its canvas before decoding: 1 and the size, or 0 with a recorded failure
 * when the signature or header is damaged (as decoding would report it). */
MORVANE_API int MorvaneBitmapSize(const MorvaneValue* bitmap, uint32_t* width, uint32_t* height);

/* Decodes a bitmap's PNG data into a new image the caller frees with
 * MorvaneImageFree; null on damage, or when the image alone is over the
 * decode budget (MORVANE_ERROR_OVER_LIMIT, before decoding). */
MORVANE_API MorvaneImage* MorvaneBitmapDecode(const MorvaneValue* bitmap);
MORVANE_API void MorvaneImageFree(MorvaneImage* image);

/* The decode budget: the most bytes of pixels (width * height * 4, summed
 * over the images) that one call of MorvaneImageSetDecodeFrames or
 * MorvaneBitmapDecode may hand out. The sizes come from the PNG headers, so a
 * call over the budget is refused before it allocates any image. It keeps a
 * small module (a few kilobytes whose keys all name one huge bitmap) from
 * making a host allocate gigabytes. MORVANE_DEFAULT_DECODE_BUDGET unless a
 * host sets another, process-wide; 0 restores the default. */
#define MORVANE_DEFAULT_DECODE_BUDGET (UINT64_C(1) << 30) /* 1 GiB */
MORVANE_API void MorvaneDecodeBudgetSet(uint64_t bytes);
MORVANE_API uint64_t MorvaneDecodeBudgetGet(void);

/* Decodes every bitmap of the image set, one image per pair of "bitmaps" in
 * stored order, into images[0..count-1] (count from MorvaneMapGetCount of
 * "bitmaps"); threads 0 lets the library choose (one per idle core). It never
 * starts more threads than there are distinct bitmaps, nor more than 256; the
 * calling thread decodes too, and every helper has finished its part when the
 * call returns. Idle helper threads are kept for the next call (on Linux; on
 * Windows they are started per call). Bitmaps with the same PNG bytes (one bitmap under several keys
 * among them) are decoded once per call, yet every image is an independent
 * copy that owns its pixels and is freed on its own with MorvaneImageFree.
 * 1 on success; 0, nothing written and a recorded failure otherwise: a null
 * `set` or `images` (MORVANE_ERROR_BAD_ARGUMENT), no "bitmaps" map or a value
 * in it that is no bitmap (MORVANE_ERROR_DAMAGED_IMAGE_SET), all the images
 * together over the decode budget (MORVANE_ERROR_OVER_LIMIT, before any is
 * decoded), or damage (MORVANE_ERROR_DAMAGED_PNG for the first damaged bitmap
 * in stored order: its key in the message, its index as the record, the
 * offset within its PNG data). */
MORVANE_API int MorvaneImageSetDecodeFrames(const MorvaneImageSet* set, unsigned threads, MorvaneImage** images);
/* ---- The clip and its frame table ---------------------------------------- */

/* A host plays a clip from its frame table: frame i shows the bitmap that
 * entry i names, placed on the canvas. The bitmaps' stored order ("1.png",
 * "10.png", "2.png", ...) is not frame order. The view is read from the image
 * set's "config" text once, on the first call for that image set, whichever
 * thread makes it; later calls, from any thread, only copy it out. */

/* The clip as a whole, from the config text's top-level members. */
typedef struct MorvaneClip {
  uint32_t size;         /* set by the caller: sizeof(MorvaneClip) */
  int32_t canvasWidth;   /* MaxSize_W: width of the canvas in pixels */
  int32_t canvasHeight;  /* MaxSize_H: height of the canvas in pixels */
  int32_t repeatOffsetX; /* Repeat_Offset_X: the clip's repeat offset along X */
  int32_t repeatOffsetY; /* Repeat_Offset_Y: the clip's repeat offset along Y */
  int32_t layer;         /* Layer: the clip's layer number */
  size_t frameCount;     /* the number of entries in Frames */
} MorvaneClip;

/* One entry of the frame table. */
typedef struct MorvaneFrame {
  uint32_t size;              /* set by the caller: sizeof(MorvaneFrame) */
  int32_t number;             /* Frame: the frame's number (1, 2, 3, ... in a well-formed clip) */
  const char* image;          /* Image: the key in "bitmaps", not NUL-terminated */
  size_t imageLength;         /* its length in bytes */
  const MorvaneValue* bitmap; /* the bitmap that key names, never null */
  size_t bitmapIndex;         /* its index in "bitmaps" in stored order: images[bitmapIndex] of
                                  MorvaneImageSetDecodeFrames */
  int32_t x;                  /* X: left edge of the bitmap on the canvas, in pixels */
  int32_t y;                  /* Y: top edge of the bitmap on the canvas, in pixels */
  int32_t delay;              /* Delay: how long the frame shows, in milliseconds */
} MorvaneFrame;
/* The pointers stay valid while the image set is held. The package states no
 * unit for Delay; the tools play it, and this interface documents it, as
 * milliseconds. */

/* 1 and the clip's description; 0 and a recorded failure when `out` is null
 * or its size too small, or when the image set breaks a content rule the view
 * rests on: "version" and "config" must be texts, "config" a frame table
 * whose numbers fit 32 bits, "bitmaps" a map of bitmaps, and every entry's
 * Image a key of "bitmaps" (MORVANE_ERROR_DAMAGED_IMAGE_SET or
 * _DAMAGED_CONFIG). The frame numbering and the PNG data are not checked
 * here: decoding reports damaged PNG data. */
MORVANE_API int MorvaneImageSetGetClip(const MorvaneImageSet* set, MorvaneClip* out);
/* 1 and frame `index` (0-based, frame-table order); 0 when out of range
 * (MORVANE_ERROR_OUT_OF_RANGE), `out` null or too small, or the image set
 * damaged as MorvaneImageSetGetClip says. */
MORVANE_API int MorvaneImageSetGetFrame(const MorvaneImageSet* set, size_t index, MorvaneFrame* out);

/* ---- ObjectConverter ---------------------------------------------------- */

/* Reads `stream` to its end as UTF-8 (invalid sequences become U+FFFD) and
 * closes it. Returns the text as a new NUL-terminated block freed with
 * MorvaneTextFree, its byte length through `length`; null when there is no
 * stream (recorded as a failure) or it cannot be read. */
MORVANE_API char* MorvaneObjectConverterGetString(MorvaneStream* stream, size_t* length);
MORVANE_API void MorvaneTextFree(char* text);

/* Decodes a package stream into a new image set (one reference, released with
 * MorvaneImageSetRelease) and closes the stream. Null on any failure. */
MORVANE_API MorvaneImageSet* MorvaneObjectConverterGetObject(MorvaneStream* stream);

/* ---- Marshalling -------------------------------------------------------- */

/* Converts UTF-8 text to a name string: a new NUL-terminated block in the
 * platform's narrow encoding from the name-string allocator. On Linux that is
 * UTF-8 from malloc (free with free); on Windows the ANSI code page from
 * CoTaskMemAlloc (free with CoTaskMemFree), with best-fit or default
 * characters for what the code page lacks. Null (a failure) when allocation
 * fails or `utf8` is null with a non-zero `length`. */
MORVANE_API char* MorvaneMarshalNameString(const char* utf8, size_t length);
/* Frees a name string with the matching deallocator; null is ignored. */
MORVANE_API void MorvaneNameStringFree(char* name);

/* ---- Handles ------------------------------------------------------------ */

/* Issues a new handle that holds its own reference to `set`. Returns 1 and
 * writes a non-zero value unique among live handles; a released value never
 * comes back for another image set. A null `set` or `handle` is refused (0). */
MORVANE_API int MorvaneHandleAlloc(MorvaneImageSet* set, intptr_t* handle);
/* A new reference to the image set behind a live handle, released with
 * MorvaneImageSetRelease; null (a failure) for zero, unknown or released values. */
MORVANE_API MorvaneImageSet* MorvaneHandleTarget(intptr_t handle);
/* Releases a live handle and returns 1; zero, unknown or already released
 * values are refused with 0 and MORVANE_ERROR_BAD_HANDLE. */
MORVANE_API int MorvaneHandleFree(intptr_t handle);
/* Number of live handles in the process. */
MORVANE_API size_t MorvaneHandleCount(void);

/* ---- A clip module's two exports ---------------------------------------- */

/* Every clip module exports these two functions by name ("GetName",
 * "GetImages"); a host resolves them with dlsym or GetProcAddress.
 *
 * GetName: the clip's display name as a new name string, which the caller
 * owns and frees with MorvaneNameStringFree; null when the module has no
 * name text or reading it failed (the last failure says which). */
typedef char* (*MorvaneGetNameFunc)(void);
/* GetImages: decodes the module's package afresh and writes a new image-set
 * handle through `images`; returns 1. The caller owns the handle and
 * releases it with MorvaneHandleFree. On failure returns 0, leaves `*images`
 * as it was, holds no handle and records why. */
typedef int32_t (*MorvaneGetImagesFunc)(intptr_t* images);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
