// The record-marking normalizer: a context that strips the 4-byte
// record-marking headers from the stream and feeds the fragment bodies to a
// list of contexts of its own.
//
// A header is a big-endian word: bit 31 marks the last fragment of a record
// (it changes nothing but the trace), the other 31 bits give the fragment's
// length. Headers and bodies may be cut anywhere by block boundaries: the
// partial header stays in the context's `rm_word` (`rm_bytes` bytes read),
// and while a body runs `rm_word` holds the bytes left in the fragment. A
// zero-length header ends the normalizer ("does not look like RM"), as does
// an inner list that has become empty.
//
// The normalizer keeps stream order with the contexts of the list it lives
// in: it runs only up to the position of the next context of that list (and
// over it when its own id is lower), then yields. Its inner list is fed
// through the feeding hooks of the environment (tirvo_eng_env::feed_inner),
// which the matcher hands down, so this module depends on the contexts alone.
// Special characters bypass the framing and go straight to the inner list.
#ifndef TIRVO_ENGINE_TIRVO_ENG_NORMALIZE_H
#define TIRVO_ENGINE_TIRVO_ENG_NORMALIZE_H

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstdint>

// The handler of the engine entries (tirvo_eng.h) for the two resume points
// of a normalizer over a block: `data` is the byte at the context's `pos`,
// `length` counts the bytes to the end of the block; `prog` is unused.
// Returns tirvo_eng_result_end_of_block when the normalizer waits for more
// data or ended (zero-length header, empty inner list),
// tirvo_eng_result_yield when an earlier context of the outer list goes
// first, tirvo_eng_result_unknown_state (the context ends) for a context of
// another kind or a resume point that is not the normalizer's.
int tirvo_eng_normalize_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                             const uint8_t *data, uint32_t length);

// The same for the special character `c`: passed to the inner list; the
// normalizer then waits two positions on (or ended with its list).
int tirvo_eng_normalize_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c);

// Ends the normalizer `ctx` of env->list: first every context of its own
// list with its accounting (parallel count, instance counters, parents),
// then the normalizer itself (tirvo_eng_ctx_end).
void tirvo_eng_normalize_end(tirvo_eng_env *env, tirvo_byc_ctx *ctx);

#endif
