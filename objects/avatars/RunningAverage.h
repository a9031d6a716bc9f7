#pragma once
// The mean of the last few values pushed (a speed filter for avatar
// animations). A new value drops the oldest one once the window is full;
// shrinking the window drops the oldest values beyond it.
//
// Threads: none of its own; the owning object guards it with its lock.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zk::util {

template <typename T>
class RunningAverage {
public:
    static constexpr int kDefaultWindow = 10;

    RunningAverage() { values_.reserve(kDefaultWindow); }

    // When full, one value goes (the oldest), then the new one is kept.
    void push(T value)
    {
        if (values_.size() >= static_cast<std::size_t>(window_) && !values_.empty())
            values_.erase(values_.begin());
        values_.push_back(value);
    }

    // 0 before the first value.
    T average() const
    {
        if (values_.empty())
            return T();
        T sum = T();
        for (const T& value : values_)
            sum += value;
        return sum / static_cast<T>(values_.size());
    }

    // At least 1; stored values beyond the new window go, oldest first.
    void setWindowSize(int size)
    {
        window_ = std::max(1, size);
        if (values_.size() > static_cast<std::size_t>(window_))
            values_.erase(values_.begin(), values_.end() - window_);
    }

    int windowSize() const { return window_; }
    std::size_t count() const { return values_.size(); }

private:
    int window_ = kDefaultWindow;
    std::vector<T> values_;
};

} // namespace zk::util
