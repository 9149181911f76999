#include "job/WarmStart.h"

#include "job/ProcessTable.h"
#include "job/WarmWorker.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace WarmStart
{

namespace
{

// A cold book pays the start a warm one does not (calibre's interpreter and its web engine):
// loaded first, the worker is won back from a slot's second book on, and so is one hidden
// beside the first book on a processor of its own; see bench/convert's table.
constexpr int WarmBooks = 2;
// A loading worker (about 300 MB) beside a launcher's converter (about 250 MB) and the
// machine's other work.
constexpr long long HiddenMemoryBytes = 1024LL * 1024 * 1024;

constexpr const char* WorkerFirstWord = "first";
constexpr const char* HiddenWord = "hidden";

} // namespace

Start Choose(const Inputs& inputs)
{
    if (inputs.books < WarmBooks)
        return Start::Cold;
    // A processor is idle for the worker only where the slots and the machine's other work
    // leave one unused: on a busy machine the two slow each other down.
    const bool idleProcessor = inputs.slots + inputs.load < inputs.processors;
    if (idleProcessor && inputs.availableBytes >= HiddenMemoryBytes)
        return Start::Hidden;
    return Start::WorkerFirst;
}

Inputs FromMachine(int slots, int books)
{
    // Its first figure, "0.52 0.58 0.59 1/389 12345"; from_chars whatever the locale.
    const std::string loadAverage = ProcessTable::ReadWhole("/proc/loadavg");
    double load = 0;
    std::from_chars(loadAverage.data(), loadAverage.data() + loadAverage.size(), load);
    return {WarmWorker::Processors(), WarmWorker::AvailableMemory(), slots, books, load};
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
