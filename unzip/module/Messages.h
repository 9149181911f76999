#pragma once

// What the module tells its caller: a line, a problem or not, sent through the print callback.

#include "unzip/UnzipRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UnzipModule
{

// Keeps the worse of two statuses in the first.
void Worse(int32_t& status, int32_t problem);

std::string Errno(int error);

// Cuts a text to at most max bytes without splitting a UTF-8 sequence.
std::string Truncated(std::string text, size_t max);

// A zero-filled buffer of at least the given size holding the text.
std::vector<char> Window(const std::string& text, size_t size);

struct Message {
    bool problem;
    std::string text;
};

// Sends messages to the print callback; above message level 0 only problems.
class Reporter
{
public:
    Reporter(const UnzipCallbacks* callbacks, int32_t level);
    void Send(const Message& message) const;

private:
    const UnzipCallbacks* m_callbacks;
    int32_t m_level;
};

} // namespace UnzipModule
