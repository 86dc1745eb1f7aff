/* Run-time allocation hooks.
 *
 * Every block that the fingerprint loader and the matching engine allocate
 * comes from one of 24 replaceable (obtain, release) pairs, one per kind of
 * object, so that a host can account for, limit or place each kind on its
 * own. All pairs start as the C library's malloc and free. A host replaces
 * all of them at once with tirvo_set_allocators, before its first load or
 * engine call; the pairs are process-wide and not locked.
 *
 * An obtain function gets a size in bytes and returns a block suitably
 * aligned for any object, or null when there is none; the loader and the
 * engine turn null into their memory error. A release function gets a block
 * that the obtain function of the same pair returned; it is never called with
 * null.
 *
 * The host replaces the pairs through tirvo_set_allocators (tirvo/tirvo.h);
 * this header holds what the library itself calls.
 */
#ifndef TIRVO_BASE_TIRVO_ALLOC_H
#define TIRVO_BASE_TIRVO_ALLOC_H

#include <tirvo/tirvo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Obtains `size` bytes through the pair of `kind`; null when there are none.
 * Asserts that `kind` is one of the 24 kinds. */
void *tirvo_obtain(enum tirvo_alloc_kind kind, size_t size);

/* Obtains `size` bytes through the pair of `kind` and fills them with zero;
 * null when there are none. */
void *tirvo_obtain_zeroed(enum tirvo_alloc_kind kind, size_t size);

/* Gives `block` back through the pair of `kind`; does nothing for null. */
void tirvo_release(enum tirvo_alloc_kind kind, void *block);

#ifdef __cplusplus
}
#endif

#endif
