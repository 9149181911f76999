/*
 * Small helpers for statuses and text, and a Reporter that drops non-problem messages above level
 * 0 and cuts the rest to the message window before calling the print callback.
 */
#include "unzip/module/Messages.h"

#include <algorithm>
#include <cstring>

namespace UnzipModule
{

void Worse(int32_t& status, int32_t problem)
{
    if (problem > status)
        status = problem;
}

std::string Errno(int error)
{
    return std::strerror(error);
}

std::string Truncated(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t cut = max;
    // Steps back over continuation bytes (10xxxxxx), so the cut falls before a sequence's lead
    // byte: "é" (C3 A9) with max 1 becomes "".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

std::vector<char> Window(const std::string& text, size_t size)
{
    // The extra byte keeps a terminating zero even when the text fills the size.
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    std::memcpy(buffer.data(), text.data(), text.size());
    return buffer;
}

Reporter::Reporter(const UnzipCallbacks* callbacks, int32_t level)
    : m_callbacks(callbacks), m_level(level)
{
}

void Reporter::Send(const Message& message) const
{
    if (!m_callbacks || !m_callbacks->Print || (!message.problem && m_level > 0))
        return;
    const std::string text = Truncated(message.text, UnzipWindow::MessageMax);
    m_callbacks->Print(text.c_str(), static_cast<uint32_t>(text.size()));
}

} // namespace UnzipModule
