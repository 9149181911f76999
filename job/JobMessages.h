#pragma once

// The messages between the program, the job supervisor and the warm converter: each a fixed
// number of fields, or a record of named fields, each field ended by a NUL byte (a field may
// hold anything else, newlines too). Plain C++: the supervisor has no Qt. converter-worker.py
// mirrors the decoder.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace JobMessages
{

// The fields, each followed by its NUL.
std::string Encode(const std::vector<std::string>& fields);

// Named fields, each "name=value" ended by a NUL, the record by an empty field. A name may
// come more than once (in order); a reader passes over names it does not know, so a field can
// be added without breaking a reader that has not learnt it.
class Record
{
public:
    void add(std::string name, std::string value);
    bool has(std::string_view name) const;
    // The first value of the name; "" when it has none.
    std::string value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    std::string encode() const;

    bool operator==(const Record&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// Takes bytes as they come and gives back whole messages, in order.
class Decoder
{
public:
    // fieldsPerMessage 0: the messages are records.
    explicit Decoder(std::size_t fieldsPerMessage);

    void feed(const char* data, std::size_t size);
    void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }
    // The next whole message, taken out; false while it is still incomplete.
    bool next(std::vector<std::string>& message);
    // The next whole record, taken out; false while it is still incomplete.
    bool next(Record& record);
    // Bytes of a message not yet whole: at the end of the input, a message cut short.
    bool hasPartial() const { return !m_pending.empty(); }
    void discardPartial() { m_pending.clear(); }

private:
    std::size_t m_fields;
    std::string m_pending;
};

} // namespace JobMessages
