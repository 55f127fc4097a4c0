/* Morvane: the converter library and runtime services for clip modules.
 *
 * A clip module opens its resources through this library, hands them to the
 * ObjectConverter, and passes hosts a handle to the decoded image set. Hosts
 * use the same library to turn that handle back into the image set, read it,
 * decode its bitmaps and release it.
 *
 * Every function is a plain C function; nothing throws. A function that fails
 * returns null or 0, writes nothing through its out-parameters, and leaves a
 * description of the failure for the calling thread (MorvaneGetLastError).
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(MORVANE_BUILDING)
#    define MORVANE_API __declspec(dllexport)
#  else
#    define MORVANE_API __declspec(dllimport)
#  endif
#else
#  define MORVANE_API __attribute__((visibility("default")))
#endif

#include "morvane/morvane_identity.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version text, MORVANE_VERSION_TEXT. */
MORVANE_API const char* MorvaneVersion(void);

/* ---- Failures ---------------------------------------------------------- */

typedef struct MorvaneError {
  const char* layer;   /* e.g. "package container", "object-graph stream", "handle" */
  int64_t offset;      /* byte offset within that layer's input, or -1 */
  int64_t record;      /* record index within that layer, or -1 */
  const char* message; /* what was wrong */
  const char* text;    /* all of the above as one line */
} MorvaneError;

/* Copies the calling thread's last failure into `out` and returns 1, or
 * returns 0 when none was recorded. A successful call leaves the last failure
 * in place. The strings stay valid until the next Morvane call on this thread. */
MORVANE_API int MorvaneGetLastError(MorvaneError* out);
/* The last failure's one-line text, or "" when there is none. */
MORVANE_API const char* MorvaneLastErrorText(void);
MORVANE_API void MorvaneClearLastError(void);
/* Lets a module record a failure of its own (e.g. a refused argument). */
MORVANE_API void MorvaneReportFailure(const char* layer, const char* message);

/* ---- Resource streams --------------------------------------------------- */

/* A read-only, seekable byte stream. It belongs to whoever receives it; the
 * converter's functions take it over and close it. */
typedef struct MorvaneStream MorvaneStream;

/* Opens the resource named exactly `name` in the module resource section at
 * `section` (`size` bytes). Returns a new stream at position 0, or null when
 * no resource has that name (not a failure; nothing is recorded) or when the
 * section is damaged (a failure). */
MORVANE_API MorvaneStream* MorvaneResourceOpen(const void* section, size_t size, const char* name);
/* A stream over `size` borrowed bytes that must outlive it. */
MORVANE_API MorvaneStream* MorvaneStreamOverMemory(const void* data, size_t size);
/* Reads up to `count` bytes; returns how many were read, 0 at the end. */
MORVANE_API size_t MorvaneStreamRead(MorvaneStream* stream, void* buffer, size_t count);
/* Moves to `position` (at most the length); returns 1, or 0 when out of range. */
MORVANE_API int MorvaneStreamSeek(MorvaneStream* stream, uint64_t position);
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

typedef enum MorvaneValueKind { MORVANE_TEXT = 0, MORVANE_MAP = 1, MORVANE_BITMAP = 2 } MorvaneValueKind;
typedef enum MorvaneMapValueType { MORVANE_MAP_OF_OBJECT = 0, MORVANE_MAP_OF_BITMAP = 1 } MorvaneMapValueType;

MORVANE_API const MorvaneValue* MorvaneImageSetRoot(const MorvaneImageSet* set);
/* Another reference to `set`; each reference is released once. */
MORVANE_API MorvaneImageSet* MorvaneImageSetRetain(MorvaneImageSet* set);
MORVANE_API void MorvaneImageSetRelease(MorvaneImageSet* set);
/* Bytes the image set keeps alive (its stream and its tree). */
MORVANE_API size_t MorvaneImageSetRetainedBytes(const MorvaneImageSet* set);

MORVANE_API MorvaneValueKind MorvaneValueGetKind(const MorvaneValue* value);
MORVANE_API size_t MorvaneMapCount(const MorvaneValue* map);
MORVANE_API MorvaneMapValueType MorvaneMapGetValueType(const MorvaneValue* map);
/* The pair at `index` in stored order; its key (not NUL-terminated) through
 * `key`/`keyLength`. Null when `index` is out of range or `map` is no map. */
MORVANE_API const MorvaneValue* MorvaneMapEntry(const MorvaneValue* map, size_t index, const char** key,
                                                size_t* keyLength);
/* Exact, case-sensitive lookup. Null when absent (not a failure). */
MORVANE_API const MorvaneValue* MorvaneMapFind(const MorvaneValue* map, const char* key, size_t keyLength);
/* A text's UTF-8 bytes, not NUL-terminated. Null when `value` is no text. */
MORVANE_API const char* MorvaneTextData(const MorvaneValue* text, size_t* length);
/* A bitmap's PNG bytes. Null when `value` is no bitmap. */
MORVANE_API const uint8_t* MorvaneBitmapData(const MorvaneValue* bitmap, size_t* length);

/* A decoded bitmap: 8-bit straight-alpha RGBA, rows top to bottom. */
typedef struct MorvaneImage {
  uint32_t width;
  uint32_t height;
  uint8_t* rgba; /* width * height * 4 bytes */
} MorvaneImage;

/* Decodes a bitmap's PNG data into a new image the caller frees with
 * MorvaneImageFree; null on damage. */
MORVANE_API MorvaneImage* MorvaneBitmapDecode(const MorvaneValue* bitmap);
MORVANE_API void MorvaneImageFree(MorvaneImage* image);

/* Decodes every bitmap of the image set, one image per pair of "bitmaps" in
 * stored order, into images[0..count-1] (count = MorvaneMapCount of
 * "bitmaps"); threads 0 lets the library choose (one per core). It never
 * starts more threads than there are distinct bitmaps, nor more than 256; the
 * calling thread decodes too, and every helper has ended when the call
 * returns. Bitmaps with the same PNG bytes (one bitmap under several keys
 * among them) are decoded once per call, yet every image is an independent
 * copy that owns its pixels and is freed on its own with MorvaneImageFree.
 * 1 on success; 0, nothing written and a recorded failure on damage: the
 * first damaged bitmap in stored order, its key in the message, its index as
 * the record, the offset within its PNG data. */
MORVANE_API int MorvaneImageSetDecodeFrames(const MorvaneImageSet* set, unsigned threads, MorvaneImage** images);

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
MORVANE_API void MorvaneFreeNameString(char* name);

/* ---- Handles ------------------------------------------------------------ */

/* Issues a new handle that holds its own reference to `set`. Returns 1 and
 * writes a non-zero value unique among live handles; a released value never
 * comes back for another image set. A null `set` or `handle` is refused (0). */
MORVANE_API int MorvaneHandleAlloc(MorvaneImageSet* set, intptr_t* handle);
/* A new reference to the image set behind a live handle, released with
 * MorvaneImageSetRelease; null (a failure) for zero, unknown or released values. */
MORVANE_API MorvaneImageSet* MorvaneHandleTarget(intptr_t handle);
/* Releases a live handle and returns 1; zero, unknown or already released
 * values are refused with 0 and a recorded failure. */
MORVANE_API int MorvaneHandleFree(intptr_t handle);
/* Number of live handles in the process. */
MORVANE_API size_t MorvaneHandleCount(void);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
