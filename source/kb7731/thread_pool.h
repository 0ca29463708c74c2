// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A fixed set of worker threads serving one Boost.Asio queue, with a stop hook
// that the destructor calls first so that long-running tasks can be told to
// return before the pool waits for them.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_service.hpp>

namespace kb7731 {

class ThreadPoolInterface {
public:
    virtual ~ThreadPoolInterface() = default;
    // Enqueues the task and returns at once.
    virtual void post(std::function<void()> task) = 0;
};

class ThreadPool : public ThreadPoolInterface {
public:
    // Starts one thread running `body`. Replaceable so that a failing thread
    // creation can be exercised.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // If a worker cannot be started, the workers already running are stopped
    // and joined before the error leaves the constructor.
    ThreadPool(uint64_t workerCount, std::function<void()> stopHook,
               ThreadStarter starter = ThreadStarter());
    // Calls the stop hook, stops the queue (queued tasks are not run) and
    // joins the workers in creation order.
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> task) override;

private:
    void serve();
    void stopAndJoin();

    std::function<void()> stopHook;
    boost::asio::io_service queue;
    std::unique_ptr<boost::asio::io_service::work> keepAlive;
    std::vector<std::thread> workers;
};

}  // namespace kb7731
