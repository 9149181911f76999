#pragma once

// The messages between the program, the job supervisor and the warm converter: each a fixed
// number of fields, each field ended by a NUL byte (a field may hold anything else, newlines
// too). Plain C++: the supervisor has no Qt. converter-worker.py mirrors the decoder.
#include <cstddef>
#include <string>
#include <vector>

namespace JobMessages
{

// The fields, each followed by its NUL.
std::string Encode(const std::vector<std::string>& fields);

// Takes bytes as they come and gives back whole messages, in order.
class Decoder
{
public:
    explicit Decoder(std::size_t fieldsPerMessage);

    void feed(const char* data, std::size_t size);
    void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }
    // The next whole message, taken out; false while it is still incomplete.
    bool next(std::vector<std::string>& message);
    // Bytes of a message not yet whole: at the end of the input, a message cut short.
    bool hasPartial() const { return !m_pending.empty(); }
    void discardPartial() { m_pending.clear(); }

private:
    std::size_t m_fields;
    std::string m_pending;
};

} // namespace JobMessages
