#pragma once

// Writing a whole text to a descriptor, as the supervisor's parts all do. Plain C++.
#include <cstddef>
#include <string>

// Writes every byte, going on after interruptions. False when it can't, with errno set (EIO
// when the descriptor takes nothing).
bool WriteAll(int fd, const char* data, std::size_t size);
bool WriteAll(int fd, const std::string& text);
