#include "foundation/LogStream.h"

namespace zk::log {
namespace {

// A line longer than this is written in parts, so that a stream that never
// ends its line cannot grow without bound.
constexpr std::size_t kMaxPendingBytes = 4000;

constexpr int kLevelCount = 4;

} // namespace

void LogStream::LineBuffer::emit()
{
    if (!pending_.empty())
        zk::log::write(level_, "%s", pending_.c_str());
    pending_.clear();
}

LogStream::LineBuffer::int_type LogStream::LineBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    if (character == '\n')
        emit();
    else {
        pending_.push_back(character);
        if (pending_.size() >= kMaxPendingBytes)
            emit();
    }
    return c;
}

int LogStream::LineBuffer::sync()
{
    emit();
    return 0;
}

LogStream::LogStream(Level level) : std::ostream(nullptr), buffer_(level)
{
    rdbuf(&buffer_);
}

LogStream::~LogStream()
{
    buffer_.emit();
}

std::ostream& stream(Level level)
{
    thread_local LogStream streams[kLevelCount] = {LogStream(Level::Debug), LogStream(Level::Info),
                                                   LogStream(Level::Warning), LogStream(Level::Error)};
    return streams[static_cast<int>(level)];
}

} // namespace zk::log
