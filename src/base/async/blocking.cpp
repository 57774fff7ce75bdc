#include "base/async/blocking.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tav::async {

boost::asio::execution_context::id BlockingPool::id;

// Threads start as work comes, one whenever work finds none of them idle, up to `kThreads`: a context
// that blocks rarely (a service reading its state files at start) keeps one thread, not four.
struct BlockingPool::Threads {
  std::mutex mutex;
  std::condition_variable work_came;
  std::deque<std::function<void()>> queue;  // guarded by `mutex`
  std::vector<std::thread> threads;         // guarded by `mutex`
  std::size_t idle = 0;                     // guarded by `mutex`
  bool joined = false;                      // guarded by `mutex`

  // Runs the queue until it is empty after `join`.
  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (queue.empty() && !joined) {
        ++idle;
        work_came.wait(lock);
        --idle;
      }
      if (queue.empty()) return;
      std::function<void()> work = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
};

BlockingPool::BlockingPool(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), threads_(std::make_unique<Threads>()) {}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::post(std::function<void()> work) {
  {
    const std::lock_guard lock(threads_->mutex);
    if (!threads_->joined) {
      threads_->queue.push_back(std::move(work));
      if (threads_->idle == 0 && threads_->threads.size() < kThreads) {
        threads_->threads.emplace_back([threads = threads_.get()] { threads->serve(); });
      } else {
        threads_->work_came.notify_one();
      }
      return;
    }
  }
  // The context is going: nobody will resume on it, but the work still does what it must (a removal).
  work();
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->joined = true;
    threads.swap(threads_->threads);
  }
  threads_->work_came.notify_all();
  for (auto& thread : threads) thread.join();
}

void BlockingPool::shutdown() { join(); }

}  // namespace tav::async
