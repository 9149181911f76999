#include "convert/WarmStart.h"

#include "convert/WarmWorker.h"

#include <algorithm>
#include <cstring>

namespace WarmStart
{

namespace
{

// Loaded first, the worker's start (about 3 s of processor time here, as much as a small book
// cold) is won back only from this many books of a slot on; see bench/convert's table.
constexpr int WorkerFirstBooks = 3;
// Hidden beside the first book, it costs no time where a processor is free for it: from the
// second book on the slot gains.
constexpr int HiddenBooks = 2;
// A loading worker (about 300 MB) beside a launcher's converter (about 250 MB) and the
// machine's other work.
constexpr long long HiddenMemoryBytes = 1024LL * 1024 * 1024;

constexpr const char* WorkerFirstWord = "first";
constexpr const char* HiddenWord = "hidden";

} // namespace

Start Choose(const Inputs& inputs)
{
    // A processor is idle for the worker only where the slots leave one unused.
    const bool idleProcessor = inputs.slots < inputs.processors;
    if (idleProcessor && inputs.books >= HiddenBooks && inputs.availableBytes >= HiddenMemoryBytes)
        return Start::Hidden;
    if (inputs.books >= WorkerFirstBooks)
        return Start::WorkerFirst;
    return Start::Cold;
}

Inputs FromMachine(int slots, int books)
{
    return {WarmWorker::Processors(), WarmWorker::AvailableMemory(), slots, books};
}

int BooksPerSlot(int books, int slots)
{
    const int shared = std::max(1, slots);
    return books <= 0 ? 0 : (books + shared - 1) / shared;
}

const char* Word(Start start)
{
    return start == Start::Hidden ? HiddenWord : WorkerFirstWord;
}

bool FromWord(const char* word, Start& start)
{
    if (word && std::strcmp(word, WorkerFirstWord) == 0)
        start = Start::WorkerFirst;
    else if (word && std::strcmp(word, HiddenWord) == 0)
        start = Start::Hidden;
    else
        return false;
    return true;
}

} // namespace WarmStart
