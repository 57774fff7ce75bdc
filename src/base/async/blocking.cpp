#include "base/async/blocking.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/runtime.h"

namespace tav::async {

boost::asio::execution_context::id BlockingPool::id;

namespace {

// A thread that found no work for this long ends: an idle service keeps no thread here.
constexpr std::chrono::seconds kIdleEnd{2};

// Runs one piece of work; what it throws ends that piece only (`run_blocking` hands its own
// exceptions to its waiter, so only work posted bare gets here).
void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    internal::report_escaped_exception("blocking work", std::current_exception());
  }
}

}  // namespace

// Threads start as work comes, one whenever work finds none of them idle, up to `kThreads`, and end
// once idle for `kIdleEnd`: a context that blocks rarely (a service reading its state files at start)
// keeps no thread between its bursts of work.
struct BlockingPool::Threads {
  std::mutex mutex;
  std::condition_variable work_came;
  std::deque<std::function<void()>> queue;  // guarded by `mutex`
  std::vector<std::thread> threads;         // guarded by `mutex`
  // Threads that ended by themselves: joined by the next post or by `join` (each is past its last
  // use of this struct's members but its own unlock).
  std::vector<std::thread> ended;  // guarded by `mutex`
  std::size_t idle = 0;            // guarded by `mutex`
  bool joined = false;             // guarded by `mutex`

  // Runs the queue until it is empty after `join`, or until no work came for `kIdleEnd`.
  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (queue.empty() && !joined) {
        ++idle;
        const bool came = work_came.wait_for(lock, kIdleEnd, [this] { return !queue.empty() || joined; });
        --idle;
        if (!came) {
          retire(std::this_thread::get_id());
          return;
        }
      }
      if (queue.empty()) return;
      std::function<void()> work = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_guarded(work);
      lock.lock();
    }
  }

  // Moves the thread `self` from the running threads to the ended ones. Under `mutex`.
  void retire(std::thread::id self) {
    const auto found = std::find_if(threads.begin(), threads.end(),
                                    [self](const std::thread& thread) { return thread.get_id() == self; });
    if (found == threads.end()) return;  // `join` took it
    ended.push_back(std::move(*found));
    threads.erase(found);
  }
};

BlockingPool::BlockingPool(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), threads_(std::make_unique<Threads>()) {}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::post(std::function<void()> work) {
  std::vector<std::thread> ended;
  {
    const std::lock_guard lock(threads_->mutex);
    ended.swap(threads_->ended);
    if (!threads_->joined) {
      threads_->queue.push_back(std::move(work));
      if (threads_->idle == 0 && threads_->threads.size() < kThreads) {
        threads_->threads.emplace_back([threads = threads_.get()] { threads->serve(); });
      } else {
        threads_->work_came.notify_one();
      }
      work = nullptr;
    }
  }
  // Each of these has left its loop; only its exit remains.
  for (auto& thread : ended) thread.join();
  // The context is going: nobody will resume on it, but the work still does what it must (a removal).
  if (work) work();
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->joined = true;
    threads.swap(threads_->threads);
    for (auto& thread : threads_->ended) threads.push_back(std::move(thread));
    threads_->ended.clear();
  }
  threads_->work_came.notify_all();
  for (auto& thread : threads) thread.join();
}

void BlockingPool::shutdown() { join(); }

}  // namespace tav::async
