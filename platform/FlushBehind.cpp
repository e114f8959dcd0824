#include "platform/FlushBehind.h"

#include "platform/CrashHandlerStack.h"
#include "platform/Sync.h"

#include <system_error>
#include <thread>

namespace orv {
namespace {

struct Flusher {
    Mutex lock;
    std::thread thread;  // the last flush started; joined before the next one starts
    bool atWork = false;
};

// Never destroyed: a flush may still be at work while the process ends.
Flusher& TheFlusher() {
    static Flusher* const flusher = new Flusher;
    return *flusher;
}

}  // namespace

void StartFlushBehind(std::FILE* stream) {
    Flusher& flusher = TheFlusher();
    std::lock_guard<Mutex> hold(flusher.lock);
    if (flusher.atWork) return;
    if (flusher.thread.joinable()) flusher.thread.join();  // done: it cleared atWork
    const FlushHandle handle = DuplicateForFlush(stream);
    if (handle == -1) return;
    try {
        flusher.thread = std::thread(WithCrashHandlerStack([handle, &flusher] {
            FlushAndRelease(handle);
            std::lock_guard<Mutex> done(flusher.lock);
            flusher.atWork = false;
        }));
        flusher.atWork = true;
    } catch (const std::system_error&) {  // no thread to spare: flushed here, and the writing waits
        FlushAndRelease(handle);
    }
}

}  // namespace orv
