/*
 * Frames messages as fields that each end in a NUL byte. Encode appends a NUL after each field,
 * and a Decoder buffers the bytes it is fed until a fixed count of NUL-ended fields is whole.
 */
#include "convert/JobMessages.h"

namespace JobMessages
{

std::string Encode(const std::vector<std::string>& fields)
{
    std::string bytes;
    for (const std::string& field : fields) {
        bytes += field;
        bytes += '\0';
    }
    return bytes;
}

Decoder::Decoder(std::size_t fieldsPerMessage) : m_fields(fieldsPerMessage) {}

void Decoder::feed(const char* data, std::size_t size)
{
    m_pending.append(data, size);
}

bool Decoder::next(std::vector<std::string>& message)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() < m_fields) {
        const std::size_t end = m_pending.find('\0', from);
        if (end == std::string::npos)
            return false;
        fields.push_back(m_pending.substr(from, end - from));
        from = end + 1;
    }
    // Nothing leaves the buffer until every field is found, so a cut-short message is read again
    // whole after the next feed.
    m_pending.erase(0, from);
    message = std::move(fields);
    return true;
}

} // namespace JobMessages
