/* Runs one body on several threads that all start at the same moment, then waits for them,
 * so that tests of process-wide state can make callers meet. */
#ifndef TESTS_SUPPORT_RUN_TOGETHER_H
#define TESTS_SUPPORT_RUN_TOGETHER_H

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

/* body receives the thread's number, 0 to count - 1. */
inline void RunTogether(int count, const std::function<void(int)> &body)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++) {
        threads.emplace_back([&, i] {
            ready++;
            while (!go) {
                std::this_thread::yield();
            }
            body(i);
        });
    }
    while (ready < count) {
        std::this_thread::yield();
    }
    go = true;
    for (std::thread &t : threads) {
        t.join();
    }
}

#endif
