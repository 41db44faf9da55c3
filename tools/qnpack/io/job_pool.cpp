/*
 * Starts the jobs in order on threads of their own, holding the loop until both the running count
 * and the summed memory estimates admit the next one. Each ending job gives back its share and
 * wakes the loop, and every thread is joined before the call returns.
 */
#include "io/job_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

void RunPoolJobs(const std::vector<PoolJob> &jobs, unsigned maxParallel, uint64_t budgetBytes, const std::atomic<bool> *stop,
                 const PoolObserver *observer) {
  std::mutex lock;
  std::condition_variable ended;
  unsigned running = 0;
  uint64_t inUse = 0;
  std::vector<std::thread> threads;
  if (maxParallel == 0) maxParallel = 1;
  for (const PoolJob &job : jobs) {
    std::unique_lock<std::mutex> held(lock);
    ended.wait(held, [&] {
      // running == 0 lets a job larger than budgetBytes start alone instead of waiting forever.
      return running == 0 || (running < maxParallel && inUse + job.memoryBytes <= budgetBytes);
    });
    if (stop && *stop) break;
    running++;
    inUse += job.memoryBytes;
    if (observer) observer->changed(running, inUse);
    held.unlock();
    // job is captured by copy, so each thread keeps its own job after the loop moves on.
    auto body = [&, job] {
      job.run();
      std::lock_guard<std::mutex> done(lock);
      running--;
      inUse -= job.memoryBytes;
      if (observer) observer->changed(running, inUse);
      ended.notify_all();
    };
    // Without a thread (no memory for its stack, a process limit) the job
    // runs here, after the ones already started have their threads.
    try {
      threads.emplace_back(body);
    } catch (const std::system_error &) {
      body();
    }
  }
  for (std::thread &t : threads) t.join();
}
