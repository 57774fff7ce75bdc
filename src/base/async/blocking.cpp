#include "base/async/blocking.h"

#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tav::async {

boost::asio::execution_context::id BlockingPool::id;

struct BlockingPool::Threads {
  std::mutex mutex;
  // Made on the first post, so that a context that never blocks starts no thread; gone once joined.
  std::unique_ptr<boost::asio::thread_pool> pool;  // guarded by `mutex`
  bool joined = false;                             // guarded by `mutex`
};

BlockingPool::BlockingPool(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context), threads_(std::make_unique<Threads>()) {}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::post(std::function<void()> work) {
  {
    const std::lock_guard lock(threads_->mutex);
    if (!threads_->joined) {
      if (!threads_->pool) threads_->pool = std::make_unique<boost::asio::thread_pool>(kThreads);
      boost::asio::post(*threads_->pool, std::move(work));
      return;
    }
  }
  // The context is going: nobody will resume on it, but the work still does what it must (a removal).
  work();
}

void BlockingPool::join() {
  std::unique_ptr<boost::asio::thread_pool> pool;
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->joined = true;
    pool.swap(threads_->pool);
  }
  if (pool) pool->join();
}

void BlockingPool::shutdown() { join(); }

}  // namespace tav::async
