#include "patching/Bzip2Memory.h"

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

class BlockStore {
  public:
    BlockStore() = default;
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;
    ~BlockStore() {
        for (size_t i = 0; i < count_; ++i)
            std::free(blocks_[i]);
    }

    BlockHeader* Take(size_t size) {
        for (size_t i = 0; i < count_; ++i) {
            if (blocks_[i]->size != size) continue;
            BlockHeader* block = blocks_[i];
            blocks_[i] = blocks_[--count_];
            return block;
        }
        return nullptr;
    }

    // False when the store is full and the caller must free the block itself.
    bool Keep(BlockHeader* block) {
        if (count_ == kKeptBlocks) return false;
        blocks_[count_++] = block;
        return true;
    }

  private:
    BlockHeader* blocks_[kKeptBlocks] = {};
    size_t count_ = 0;
};

thread_local BlockStore t_store;

void* Allocate(void*, int items, int itemSize) {
    if (items < 0 || itemSize < 0) return nullptr;
    const size_t size = static_cast<size_t>(items) * static_cast<size_t>(itemSize);
    BlockHeader* block = t_store.Take(size);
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
    if (!t_store.Keep(block)) std::free(block);
}

}  // namespace

void UseRecycledMemory(bz_stream& stream) {
    stream.bzalloc = Allocate;
    stream.bzfree = Release;
    stream.opaque = nullptr;
}

}  // namespace orv
