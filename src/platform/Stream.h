#pragma once

#include <cstddef>

#include <QByteArray>

namespace platform {

// Where a download writes its body.
class Stream
{
public:
    virtual ~Stream() = default;
    // Appends at the current position; throws platform::Error on failure.
    virtual void Write(const char *data, std::size_t size) = 0;
};

// A body collected in memory.
class MemoryStream : public Stream
{
public:
    void Write(const char *data, std::size_t size) override { bytes.append(data, qsizetype(size)); }
    QByteArray bytes;
};

} // namespace platform
