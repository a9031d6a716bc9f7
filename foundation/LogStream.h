#pragma once
// An output stream into the program's log (foundation/Log.h), for code that
// reports through a std::ostream: each line written (ended by '\n' or by a
// flush, as std::endl does) becomes one log line at the stream's level.
//
// One thread at a time per stream object; stream() hands every thread its
// own, so the half-written lines of two threads never mix.

#include <ostream>
#include <streambuf>
#include <string>

#include "foundation/Log.h"

namespace zk::log {

class LogStream : public std::ostream {
public:
    explicit LogStream(Level level);
    ~LogStream() override;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

private:
    class LineBuffer : public std::streambuf {
    public:
        explicit LineBuffer(Level level) : level_(level) {}
        // Writes what is pending as a line; an empty line is left out.
        void emit();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        Level level_;
        std::string pending_;
    };

    LineBuffer buffer_;
};

// This thread's stream at the given level.
std::ostream& stream(Level level);

} // namespace zk::log
