// Lets numpy place one large array of an evaluation in the reply arena, so
// that a result computed there goes back to the program without a copy.
#pragma once

#include "document/sealedprotocol.h"

namespace arenaallocator {

// Wraps numpy's array memory handler; call once, after numpy is imported and
// before the process confines itself. Returns false (and changes nothing)
// when numpy offers no handler interface.
bool install();

// The arena that large allocations may use for the coming request; an
// empty mapping keeps every allocation on the heap.
void setArena(const sealed::Mapping& arena);

// Whether an array of an earlier request still lives in the arena; the
// helper then lets a fresh one take over rather than let a new result and
// that array share memory.
bool busy();

} // namespace arenaallocator
