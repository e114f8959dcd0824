#include "patching/apply/Bzip2Memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace orv {
namespace {

// Three streams of one patch, each with its state and its block table.
constexpr size_t kKeptBlocks = 6;

// Every block starts with its size, so that a block given back can serve a later request of the
// same size. 16 bytes keep the memory behind it aligned as malloc's is.
struct alignas(16) BlockHeader {
    size_t size;
};

// The blocks a thread keeps. Plain data with no destructor: on Windows the toolchain's emulated
// thread-local storage may give a thread's storage back before that thread's destructors run, so
// a destructor here would free blocks through freed memory (it crashed patchers as their worker
// ended). Each thread that decodes gives its blocks back itself (ReleaseDeltaThreadState).
struct BlockStore {
    BlockHeader* blocks[kKeptBlocks];
    size_t count;
};

thread_local BlockStore t_store = {};

BlockHeader* TakeKept(size_t size) {
    for (size_t i = 0; i < t_store.count; ++i) {
        if (t_store.blocks[i]->size != size) continue;
        BlockHeader* block = t_store.blocks[i];
        t_store.blocks[i] = t_store.blocks[--t_store.count];
        return block;
    }
    return nullptr;
}

// False when the store is full and the caller must free the block itself.
bool Keep(BlockHeader* block) {
    if (t_store.count == kKeptBlocks) return false;
    t_store.blocks[t_store.count++] = block;
    return true;
}

void* Allocate(void*, int items, int itemSize) {
    if (items < 0 || itemSize < 0) return nullptr;
    const size_t size = static_cast<size_t>(items) * static_cast<size_t>(itemSize);
    BlockHeader* block = TakeKept(size);
    if (block == nullptr) {
        block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
        if (block == nullptr) return nullptr;
        block->size = size;
    }
    return block + 1;
}

void Release(void*, void* memory) {
    if (memory == nullptr) return;
    BlockHeader* block = static_cast<BlockHeader*>(memory) - 1;
    if (!Keep(block)) std::free(block);
}

}  // namespace

void ReleaseRecycledMemory() {
    for (size_t i = 0; i < t_store.count; ++i)
        std::free(t_store.blocks[i]);
    t_store.count = 0;
}

void UseRecycledMemory(bz_stream& stream) {
    stream.bzalloc = Allocate;
    stream.bzfree = Release;
    stream.opaque = nullptr;
}

}  // namespace orv
