// Runs jobs on threads of their own: at most maxParallel at a time, and a
// job starts only while the memory estimates of the running jobs and its own
// fit the budget. Jobs start in the order given; a job that does not fit
// waits (and the ones behind it), and one larger than the whole budget runs
// when nothing else does.
#pragma once
#include <stdint.h>

#include <atomic>
#include <functional>
#include <vector>

struct PoolJob {
  uint64_t memoryBytes;
  std::function<void()> run;
};

struct PoolObserver {
  // Called under the pool's lock whenever a job starts or ends.
  std::function<void(unsigned running, uint64_t memoryInUse)> changed;
};

// A job's run must not throw. Returns when every job has ended. stop, when it becomes true, keeps jobs
// that have not started from starting.
void RunPoolJobs(const std::vector<PoolJob> &jobs, unsigned maxParallel, uint64_t budgetBytes,
                 const std::atomic<bool> *stop = nullptr, const PoolObserver *observer = nullptr);
