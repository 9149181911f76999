#pragma once

// How a slot's books start: each with the launcher (cold), with the warm converter loaded
// first, or with the first book on the launcher while the converter loads beside it (a hidden
// start). Chosen once for a slot, from the machine and the books the slot is to convert. Plain
// C++: the program chooses, the job supervisor is told.
namespace WarmStart
{

enum class Start { Cold, WorkerFirst, Hidden };

struct Inputs {
    // The processors this program may run on.
    int processors = 1;
    // What the kernel says is available (MemAvailable); 0 when it doesn't tell.
    long long availableBytes = 0;
    // The slots converting at once, and the books this slot is to convert, its first included.
    int slots = 1;
    int books = 1;
    // The machine's other work: the load average over the last minute (/proc/loadavg).
    double load = 0;
};

// A worker's start costs about as much processor time as a cold book: it pays where a slot has
// books enough to win it back; hidden beside the first book, only where a processor is left
// idle by the slots and the machine's other work.
Start Choose(const Inputs& inputs);

// The inputs as the machine shows them now.
Inputs FromMachine(int slots, int books);

// The books of a slot when left books are shared by slots: the share of the busiest.
int BooksPerSlot(int books, int slots);

// The supervisor's argument for a warm start, and back; false for a word it does not know.
const char* Word(Start start);
bool FromWord(const char* word, Start& start);

} // namespace WarmStart
