#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace Orvane {

// A process-wide function that tests (or a program's start-up) may replace
// while other threads call it: readers take a copy under the lock and call it
// outside, so a replacement never tears down a function that is running.
template<typename Function> class ReplaceableHook
{
public:
    void set(Function function)
    {
        QMutexLocker lock(&m_mutex);
        m_function = std::move(function);
    }

    Function get() const
    {
        QMutexLocker lock(&m_mutex);
        return m_function;
    }

private:
    mutable QMutex m_mutex;
    Function m_function;
};

} // namespace Orvane
