/*
 * Builds and parses NUL-ended messages. Encode writes a fixed list of fields, and Record writes
 * "name=value" fields closed by an empty one. Decoder buffers bytes as they arrive and removes a
 * message from its buffer only once the message is whole.
 */
#include "job/JobMessages.h"

namespace JobMessages
{

std::string Encode(const std::vector<std::string>& fields)
{
    std::string bytes;
    for (const std::string& field : fields) {
        bytes += field;
        // Even an empty field gets its NUL, so {"taken", "0", ""} yields three NUL-ended fields
        // and the count of fields is kept.
        bytes += '\0';
    }
    return bytes;
}

void Record::add(std::string name, std::string value)
{
    // Order and repeated names are kept; has, value and values search from the front, so value
    // returns the first of a repeated name.
    m_fields.emplace_back(std::move(name), std::move(value));
}

bool Record::has(std::string_view name) const
{
    for (const auto& field : m_fields)
        if (field.first == name)
            return true;
    return false;
}

std::string Record::value(std::string_view name) const
{
    for (const auto& field : m_fields)
        if (field.first == name)
            return field.second;
    return {};
}

std::vector<std::string> Record::values(std::string_view name) const
{
    std::vector<std::string> found;
    for (const auto& field : m_fields)
        if (field.first == name)
            found.push_back(field.second);
    return found;
}

std::string Record::encode() const
{
    std::string bytes;
    for (const auto& field : m_fields) {
        bytes += field.first;
        bytes += '=';
        bytes += field.second;
        bytes += '\0';
    }
    // This NUL is the empty field that ends the record: a record of just book=/a ends in two NULs.
    bytes += '\0';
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
    // Fields are read from the front without removing anything, so a message cut short stays whole
    // in the buffer until the next feed completes it.
    while (fields.size() < m_fields) {
        const std::size_t end = m_pending.find('\0', from);
        if (end == std::string::npos)
            return false;
        fields.push_back(m_pending.substr(from, end - from));
        from = end + 1;
    }
    m_pending.erase(0, from);
    message = std::move(fields);
    return true;
}

bool Decoder::next(Record& record)
{
    Record fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = m_pending.find('\0', from);
        if (end == std::string::npos)
            return false;
        const std::string_view field(m_pending.data() + from, end - from);
        from = end + 1;
        // The empty field closes the record, and its NUL is consumed with it.
        if (field.empty())
            break;
        // The split is at the first '=', so a value may itself hold '='.
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos)
            fields.add(std::string(field), {});
        else
            fields.add(std::string(field.substr(0, equals)), std::string(field.substr(equals + 1)));
    }
    m_pending.erase(0, from);
    record = std::move(fields);
    return true;
}

} // namespace JobMessages
