// Matchers and stream feeding.
//
// A matcher (tirvo_matcher, declared in tirvo/tirvo.h so that hosts can
// embed it) is the matching state of one stream: an ordered list of contexts
// and a local variable frame. Every feeding call builds an environment on
// its stack, renumbers and counts the live contexts, runs the first context
// of the list through the engine entries until every context has dealt with
// the data, reports fingerprinting errors, checks the list's order and keeps
// the stream-offset word that $offset reads.
//
// The same feeding loop serves a normalizer's inner list (not top-level:
// no renumbering and no counting, positions start at the normalizer's own).
//
// Ids are 16-bit. Within one call a stream can create more contexts than
// that; before the counter can wrap, the feeding loop renumbers every list
// of the matcher in order (as the start of a call does), so that a new
// context never compares earlier than an older one at the same position.
//
// Host-facing functions are declared in tirvo/tirvo.h.
#ifndef TIRVO_ENGINE_TIRVO_MATCH_H
#define TIRVO_ENGINE_TIRVO_MATCH_H

#include <tirvo/tirvo_inspect.h>

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstdint>

// Longest piece fed at once: positions are 16-bit, and a context that used
// up a piece of this length lies at 65535.
constexpr uint32_t TIRVO_MATCH_MAX_BLOCK = 65534;

// Runs the contexts of env->list over the `length` bytes at `data`. Top-level
// (`top_level` non-zero, the matcher's own list, `base` 0): renumbers and
// counts the contexts first, clears their instance counters afterwards and
// moves the stream-offset word by `length`. Otherwise (a normalizer's list)
// every context's position becomes `base`, the position of `data` in the
// block. Nothing happens for an empty list or a length of 0.
void tirvo_match_feed(tirvo_eng_env *env, const uint8_t *data, uint32_t length, int top_level,
                      uint32_t base);

// Runs the contexts of env->list with the special character `c`; as
// tirvo_match_feed otherwise, but the stream-offset word does not move.
void tirvo_match_feed_special(tirvo_eng_env *env, uint32_t c, int top_level, uint32_t base);

#endif
