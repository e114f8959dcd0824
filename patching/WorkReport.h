#pragma once
// Long work on a file (a digest, a delta's new file, an archive rebuild) tells how many bytes it
// has done to whoever listens on its thread: the update worker, which turns them into the
// progress of the entry under way. Without a listener a report costs one test.

#include <cstdint>

namespace orv {

class WorkListener {
  public:
    virtual ~WorkListener() = default;
    virtual void Done(uint64_t bytes) = 0;
};

// While it lives, the work reported on the calling thread goes to listener; the listener it
// replaced, if any, hears again once it is gone.
class ScopedWorkListener {
  public:
    explicit ScopedWorkListener(WorkListener& listener);
    ~ScopedWorkListener();
    ScopedWorkListener(const ScopedWorkListener&) = delete;
    ScopedWorkListener& operator=(const ScopedWorkListener&) = delete;

  private:
    WorkListener* replaced_;
};

// bytes more of the work under way on the calling thread are done.
void ReportWork(uint64_t bytes);

}  // namespace orv
