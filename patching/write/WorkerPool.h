#pragma once
// The one pool of threads of the builder's side: the delta writer splits its searches and its
// streams over it, and mkpatch its deltas.

#include <cstddef>
#include <functional>

namespace orv {

// Runs work(i) for every i below count on up to threads threads, the calling one among them,
// each taking the next i when it is free. Each call writes only its own results, so the outcome
// does not depend on the order they finish in. False when one call failed or threw (running out
// of memory is a failure, not a crash). A thread that cannot be started leaves its share to the
// threads there are.
bool ForEachPart(size_t count, unsigned threads, const std::function<bool(size_t)>& work);

}  // namespace orv
