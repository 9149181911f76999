#pragma once

// Writing whole to a descriptor: a text, or all that another descriptor has left. Plain C++.
#include <cstddef>
#include <string>

// Writes every byte, going on after interruptions. False when it can't, with errno set (EIO
// when the descriptor takes nothing).
bool WriteAll(int fd, const char* data, std::size_t size);
bool WriteAll(int fd, const std::string& text);

// Copies from the descriptor's offset to its end; false when a read or a write fails.
bool CopyAll(int from, int to);
