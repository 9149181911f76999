// Built with the project's options, as the program is; tst_hardening reads what they left in it
// and never runs it.
#include <cstddef>
#include <unistd.h>

int main(int argc, char* argv[])
{
    (void)argv;
    // A buffer of known size filled for a length known only at run time: with _FORTIFY_SOURCE
    // the read is glibc's checked one, and the array on the stack gets a guard.
    char buffer[64];
    const auto length = static_cast<std::size_t>(argc) * 16;
    const ssize_t got = ::read(STDIN_FILENO, buffer, length);
    return got > 0 && buffer[0] == 'x' ? 1 : 0;
}
