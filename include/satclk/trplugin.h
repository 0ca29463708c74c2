// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
/*
 * Interface between a time-synchronisation host (kykelmd or a stand-in) and a
 * time-reference plug-in such as satclk.
 *
 * The host dlopens the plug-in and looks up the eight kykelmtr_ and kytrtest_
 * functions by name. The plug-in in turn imports the four kykelm_ services by
 * name; the host must export them from its executable (link with
 * -rdynamic / ENABLE_EXPORTS) or from a library loaded with RTLD_GLOBAL
 * before the plug-in.
 *
 * All strings are NUL-terminated UTF-8. Times are unsigned 64-bit nanoseconds
 * since 1970-01-01 00:00:00 TAI.
 */
#ifndef SATCLK_TRPLUGIN_H
#define SATCLK_TRPLUGIN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Status record passed by pointer across the boundary. Field order and widths
 * are fixed.
 *
 *  code:        < 0 error, > 0 warning, 0 success. Codes only get worse.
 *  capacity:    size in bytes of the buffer behind description (0 if none).
 *  reallocate:  the only function allowed to create, enlarge (newSize larger
 *               than capacity) or free (newSize 0) the description buffer.
 *               It belongs to whoever created the record; returns true on
 *               success. A plug-in never frees a host buffer any other way.
 *  description: NUL-terminated JSON object text, or NULL. The buffer holds the
 *               text, its NUL, zero bytes, and the sentinel 'J' as last byte.
 */
typedef struct KyStatusRecord KyStatusRecord;
typedef bool (*KyStatusReallocateFn)(KyStatusRecord *status, int32_t newSize);

struct KyStatusRecord {
    int32_t code;
    uint32_t capacity;
    KyStatusReallocateFn reallocate;
    char *description;
};

/* Quality of a time reference, as passed to kykelm_setTRQuality. */
typedef struct TrQuality {
    double instanceAccuracy; /* -2.0: invalid; 1e-7: valid (seconds) */
    double fixedAccuracy1;   /* 2.5e-8 */
    double fixedAccuracy2;   /* 1e-7 */
} TrQuality;

/* Host allocator handed to kykelmtr_getParameterValidationData. */
typedef void *(*KyReallocateBlockFn)(void *block, uint64_t size);

/*
 * Plug-in entry points. clientData points at a pointer-sized slot that the
 * host owns, one per instance; its address is the instance's handle in every
 * host service call.
 */
int32_t kykelmtr_getAPIVersion(void);
void kykelmtr_getName(char *name); /* at least 4 bytes */
void kykelmtr_getParameterValidationData(KyReallocateBlockFn reallocateBlock,
                                         void **data, KyStatusRecord *status);
void kykelmtr_initialize(void **clientData, const char *configuration,
                         KyStatusRecord *status);
void kykelmtr_start(void **clientData, KyStatusRecord *status);
void kykelmtr_stop(void **clientData);
void kykelmtr_finalize(void **clientData);
bool kytrtest_protocolIsRunning(void **clientData);

typedef int32_t (*kykelmtr_getAPIVersion_fn)(void);
typedef void (*kykelmtr_getName_fn)(char *);
typedef void (*kykelmtr_getParameterValidationData_fn)(KyReallocateBlockFn, void **,
                                                       KyStatusRecord *);
typedef void (*kykelmtr_initialize_fn)(void **, const char *, KyStatusRecord *);
typedef void (*kykelmtr_start_fn)(void **, KyStatusRecord *);
typedef void (*kykelmtr_stop_fn)(void **);
typedef void (*kykelmtr_finalize_fn)(void **);
typedef bool (*kytrtest_protocolIsRunning_fn)(void **);

/*
 * Threads: what a host must know about when its services are called.
 *
 *  - The entry points run on whichever host thread calls them; the plug-in
 *    keeps no global state and takes no lock of the host's. Calls for one
 *    instance must not overlap (initialize, then start/stop pairs, then
 *    finalize); different instances are independent.
 *  - kykelmtr_start calls kykelm_adjustTime (0, 0), kykelm_setTRQuality
 *    ("Starting TR") and kykelm_updateMetaData on the calling thread before
 *    it returns, then starts the instance's own threads: one protocol thread
 *    and a pool of three workers.
 *  - From then on all four services are called from those threads, at any
 *    moment and concurrently with each other and with the host's own
 *    threads: kykelm_adjustTime (about once a second) and
 *    kykelm_setTRQuality (antenna lost or back) from the correlation
 *    worker; kykelm_updateMetaData (every 50 ms) and kykelm_getTime from the
 *    metadata worker; kykelm_setTRQuality, kykelm_updateMetaData and
 *    kykelm_getTime from the protocol thread at each (re)start and state
 *    change. The services must therefore be thread-safe, and should return
 *    promptly: a slow service delays the time adjustments.
 *  - This lasts until kykelmtr_stop returns (or kykelmtr_finalize, which
 *    stops first): both return only after every thread of the instance has
 *    ended, so that no service call of that instance is in progress or
 *    comes later. After the run ends by itself (too many restarts, a fatal
 *    error) its threads make no more calls either.
 *  - A host must not hold, across kykelmtr_stop or kykelmtr_finalize, a lock
 *    that its services take: the stop waits for the plug-in's threads, which
 *    may be waiting in a service for that very lock.
 *  - kykelmtr_stop and kykelmtr_finalize must not be called from within a
 *    service callback of the same instance (they would wait for the thread
 *    that is calling them). Such a call is refused: it logs
 *    "satclk: Stop refused: ..." (with "satclk: Error while stopping TR:
 *    FAIL(-52005,...)") or "satclk: Finalize refused: ...", returns at once
 *    and leaves the instance running and its slot untouched. Stop it later
 *    from a thread of the host's own.
 */

/*
 * Host services the plug-in imports. handle is the clientData slot address
 * the instance was started with. Failures are reported through status; the
 * plug-in releases a description the host put there through its reallocate.
 */
void kykelm_getTime(void *handle, uint64_t *taiNs, KyStatusRecord *status);
/* referenceTaiNs: the receiver's time of a pulse; ppsTimestampTaiNs: the
 * board's timestamp of that same pulse. (0, 0) withdraws the reference. */
void kykelm_adjustTime(void *handle, uint64_t referenceTaiNs, uint64_t ppsTimestampTaiNs,
                       KyStatusRecord *status);
void kykelm_setTRQuality(void *handle, const TrQuality *quality, const char *message,
                         KyStatusRecord *status);
void kykelm_updateMetaData(void *handle, const char *metadataJson, KyStatusRecord *status);

#ifdef __cplusplus
}
#endif

#endif /* SATCLK_TRPLUGIN_H */
