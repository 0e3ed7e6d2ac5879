/*
 * Starts `count` threads that spin on integer arithmetic until the destructor raises the shared
 * stop flag and joins them.
 */
#pragma once
// Threads doing plain arithmetic until destroyed: a loaded machine for the benchmarks.
#include <atomic>
#include <thread>
#include <vector>

class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                // Volatile makes each write count; otherwise the compiler could drop arithmetic
                // whose result nobody reads.
                volatile unsigned value = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    value = value * 1664525u + 1013904223u;
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
