// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "thread_pool.h"

#include <syslog.h>

#include <exception>
#include <utility>


namespace kb7731 {

ThreadPool::ThreadPool(uint64_t workerCount, std::function<void()> hook, ThreadStarter starter)
    : stopHook(std::move(hook)),
      queue(),
      keepAlive(std::make_unique<boost::asio::io_service::work>(queue)) {
    if (!starter) {
        starter = [](std::function<void()> body) { return std::thread(std::move(body)); };
    }
    workers.reserve(workerCount);
    try {
        for (uint64_t i = 0; i < workerCount; ++i) {
            workers.push_back(starter([this] { serve(); }));
        }
    } catch (...) {
        // The destructor does not run for a half-built pool; without this the
        // running workers' std::thread objects would terminate the process.
        stopAndJoin();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    if (stopHook) stopHook();
    stopAndJoin();
}

void ThreadPool::post(std::function<void()> task) {
    queue.post(std::move(task));
}

void ThreadPool::serve() {
    // Tasks catch their own errors; one escaping here is a bug, and it must
    // not end the worker silently.
    for (;;) {
        try {
            queue.run();
            return;
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "satclk: Worker thread caught an unexpected exception: %s", e.what());
        } catch (...) {
            syslog(LOG_ERR, "satclk: Worker thread caught an unexpected exception: %s", "unknown");
        }
    }
}

void ThreadPool::stopAndJoin() {
    queue.stop();
    for (auto& worker : workers) {
        if (worker.joinable()) worker.join();
    }
    workers.clear();
    keepAlive.reset();
}

}  // namespace kb7731
