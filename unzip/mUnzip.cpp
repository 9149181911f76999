/*
 * Binds the program to the unzip module: the module is loaded with dlopen from the program folder,
 * and its entry points are looked up by name when needed. LibraryUnzip hands the module the
 * include and exclude name lists, the options and a table of callbacks. During a run those
 * callbacks reach the owner through a process-wide pointer that ActiveUnzipScope holds for the
 * length of the call; they turn module text into QStrings, convert separators and raise the
 * owner's events. The password state is also process-wide and is reset at the start of each run.
 * Errors from loading, resolving or building the lists are rethrown with ErrorSource() as their
 * source.
 */
#include "unzip/mUnzip.h"

#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <new>
#include <vector>

namespace
{

// The error numbers raised for a missing symbol and for lack of memory; a password copy never
// exceeds MaxPassword bytes.
constexpr int EntryPointNotFound = 453;
constexpr int OutOfMemory = 7;
constexpr int MaxPassword = 254;

// The module speaks the program's separator, "/", so separator replacements keep the text.
const QString ArchiveSeparator = QStringLiteral("/");

// Process-wide, and the scope sets it without saving the previous owner, so runs must not overlap.
UnzipEvents* g_activeUnzip = nullptr;
// Set when the owner cancels, when the password is empty, or when the request throws; cleared at
// the start of each LibraryUnzip.
bool g_passwordGivenUp = false;

class Module
{
public:
    ~Module() { Close(); }

    // Loads the module if needed and returns the named symbol cast to the given function type; a
    // missing symbol raises EntryPointNotFound with dlerror's text when there is one.
    template <typename Function> Function Resolve(const char* name)
    {
        Load();
        // Clears any earlier error so that LastError reports this lookup and not a stale failure.
        dlerror();
        void* symbol = dlsym(m_handle, name);
        if (!symbol)
            Raise(EntryPointNotFound,
                  LastError(QStringLiteral("Can't find the entry point ") + QLatin1String(name) +
                            QStringLiteral(" in ") + m_path));
        return reinterpret_cast<Function>(symbol);
    }

private:
    // dlerror returns its message once and then null, so the fallback covers a failure that left
    // no text.
    static QString LastError(const QString& fallback)
    {
        const char* text = dlerror();
        return text ? QString::fromLocal8Bit(text) : fallback;
    }

    // Loaded by its absolute path from the program folder, never through a search path.
    void Load()
    {
        const QString path = ProgramFolder() + QStringLiteral("/vbuzip10.so");
        // The handle is reused only while the program folder still yields the same path; otherwise
        // the old module is closed before the new one is opened.
        if (m_handle && path == m_path)
            return;
        Close();
        const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        dlerror();
        // RTLD_NOW resolves every symbol at load, so a broken module fails here rather than
        // mid-run; RTLD_LOCAL keeps its symbols out of later lookups.
        m_handle = dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            Raise(ErrorNumber::FileNotFound, LastError(QStringLiteral("File not found: ") + path));
        // The path is recorded only after success, so a failed load leaves no handle and the next
        // call tries again.
        m_path = path;
    }

    void Close()
    {
        if (m_handle)
            dlclose(m_handle);
        m_handle = nullptr;
        m_path.clear();
    }

    void* m_handle = nullptr;
    QString m_path;
};

// One module for the process, created on first use and closed when static objects are destroyed.
Module& TheModule()
{
    static Module module;
    return module;
}

// Names 1..count into slots 0..count-1, an empty text after them; more than 1023 don't fit.
struct Names {
    std::vector<QByteArray> texts;
    NameList list{};

    Names(int count, const QStringList& names)
    {
        // Example: count 2 with names a, b, c fills the slots with a, b and "" and ignores c; a
        // count larger than the list raises SubscriptOutOfRange.
        if (count < 0 || count >= NameListSlots || count > names.size())
            Raise(ErrorNumber::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
        // Reserving the full count keeps the vector from reallocating while earlier slots point
        // into its texts.
        texts.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            texts.push_back(names.at(i).toUtf8());
            list.Slots[i] = texts.back().constData();
        }
        // Patterns stops reading at the first null or empty slot, so this marks the end of the
        // list.
        list.Slots[count] = "";
    }
};

// Keeps the number and description but replaces the source with this binding's ErrorSource().
[[noreturn]] void RaiseAsModule(int number, const QString& description)
{
    throw RuntimeError(number, description, mUnzip::ErrorSource());
}

// Strips only the space character at both ends, so tabs stay; an all-space text gives an empty
// one.
QString TrimSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char(' '))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(start, end - start);
}

// Reads up to the first zero byte but never past window bytes, so an unterminated text is cut at
// the window; null gives an empty string.
QString ZeroTerminated(const char* text, size_t window)
{
    if (!text)
        return {};
    return QString::fromUtf8(text, static_cast<qsizetype>(::strnlen(text, window)));
}

} // namespace

namespace mUnzip
{

QString ErrorSource()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
           QStringLiteral(".VBUnzip");
}

UnzipEvents* ActiveUnzip()
{
    return g_activeUnzip;
}
ActiveUnzipScope::ActiveUnzipScope(UnzipEvents* owner)
{
    g_activeUnzip = owner;
}
ActiveUnzipScope::~ActiveUnzipScope()
{
    g_activeUnzip = nullptr;
}
bool PasswordGivenUp()
{
    return g_passwordGivenUp;
}

int LibraryUnzip(UnzipEvents* owner, UnzipOptions& options, int includeCount,
                 const QStringList& includeNames, int excludeCount, const QStringList& excludeNames)
{
    // Makes the owner the callbacks' target for exactly this call; the scope clears it on every
    // exit, including the throws from the catch blocks below.
    const ActiveUnzipScope active(owner);
    try {
        UnzipCallbacks callbacks{};
        callbacks.Print = &PrintCallback;
        callbacks.Sound = nullptr;
        callbacks.Replace = &ReplaceCallback;
        callbacks.Password = &PasswordCallback;
        callbacks.Message = &MessageCallback;
        callbacks.Service = &ServiceCallback;

        // These objects must outlive the call, because the module reads slot pointers that point
        // into their texts.
        const Names include(includeCount, includeNames);
        const Names exclude(excludeCount, excludeNames);
        // Each run starts with the password not given up, so a cancel in one run does not block
        // the next.
        g_passwordGivenUp = false;

        const auto unzip = TheModule().Resolve<WizSingleEntryUnzipFunction>("Wiz_SingleEntryUnzip");
        return unzip(includeCount, &include.list, excludeCount, &exclude.list, &options,
                     &callbacks);
    } catch (const RuntimeError& error) {
        // Only RuntimeError and bad_alloc are converted here; the module's own status is returned
        // unchanged.
        RaiseAsModule(error.number(), error.description());
    } catch (const std::bad_alloc&) {
        RaiseAsModule(OutOfMemory, QStringLiteral("Out of memory"));
    }
}

void LibraryVersion(UnzipVersionInfo& info)
{
    try {
        TheModule().Resolve<UzpVersion2Function>("UzpVersion2")(&info);
    } catch (const RuntimeError& error) {
        RaiseAsModule(error.number(), error.description());
    }
}

// Works left to right and continues after the inserted text, so a "to" containing "from" is not
// replaced again. Example: "a/b/c" with a one-character "to" has replacements at 1 and 3, which
// leave at 2 and then 4 and return position 5.
int ReplaceSeparators(QString& text, const QString& from, const QString& to)
{
    if (from.isEmpty())
        return 1;
    int position = 1;
    qsizetype at = 0;
    while ((at = text.indexOf(from, at)) >= 0) {
        text.replace(at, from.size(), to);
        at += to.size();
        position = static_cast<int>(at) + 1;
    }
    return position;
}

void SplitEntryPath(const QString& path, QString& folder, QString& name)
{
    QString text = path;
    const qsizetype zero = text.indexOf(QChar(0));
    // Anything from the first zero character onward is dropped before splitting.
    if (zero >= 0)
        text.truncate(zero);
    const int p = ReplaceSeparators(text, ArchiveSeparator, QString(Main::Separator));
    // With a one-character separator, p is one past the last separator's index: "a/b/c.txt" gives
    // 5, so the folder is left(3), "a/b", and the name is mid(4), "c.txt".
    if (p > 1) {
        folder = text.left(p - 2);
        name = text.mid(p - 1);
    } else {
        // With no separator the whole text is the name and the folder is empty.
        folder.clear();
        name = text;
    }
}

int32_t PrintCallback(const char* text, uint32_t count)
{
    // Counts below 2 or above MessageMax are ignored; the module gets 0 in every case.
    if (!text || count < 2 || count > UnzipWindow::MessageMax)
        return 0;
    try {
        // Taken as counted, zero bytes included, and ended with one zero character.
        QString message = QString::fromUtf8(text, static_cast<qsizetype>(count)) + QChar(0);
        ReplaceSeparators(message, ArchiveSeparator, QString(Main::Separator));
        // Without an owner the message is dropped, and any exception is swallowed so that nothing
        // unwinds into the module.
        if (UnzipEvents* owner = ActiveUnzip())
            owner->RaiseProgress(message);
    } catch (...) {
    }
    return 0;
}

int32_t ReplaceCallback(const char* path)
{
    // No also stands when there is no owner or when the prompt throws.
    int answer = UnzipReplace::No;
    try {
        QString file = ZeroTerminated(path, UnzipWindow::ReplacePath);
        ReplaceSeparators(file, ArchiveSeparator, QString(Main::Separator));
        if (UnzipEvents* owner = ActiveUnzip())
            answer = owner->RaiseOverwritePrompt(file);
    } catch (...) {
    }
    return answer;
}

int32_t PasswordCallback(char* buffer, int32_t size, const char*, const char*)
{
    // After giving up, every later request in the run fails at once without asking the owner
    // again.
    if (g_passwordGivenUp)
        return 1;
    try {
        QString password;
        bool cancel = false;
        if (UnzipEvents* owner = ActiveUnzip())
            cancel = owner->RaisePasswordRequest(password);
        password = TrimSpaces(password);
        // A size under 2 leaves no room for one byte plus the terminator.
        if (password.isEmpty() || cancel || !buffer || size < 2) {
            g_passwordGivenUp = true;
            return 1;
        }
        const QByteArray bytes = password.toUtf8();
        // Example: size 100 with a 300-byte password copies 99 bytes and then the zero byte.
        const qsizetype length = std::min<qsizetype>({bytes.size(), MaxPassword, size - 1});
        std::memcpy(buffer, bytes.constData(), static_cast<size_t>(length));
        buffer[length] = '\0';
        return 0;
    } catch (...) {
        g_passwordGivenUp = true;
        return 1;
    }
}

void MessageCallback(uint32_t, uint32_t size, int16_t ratio, int32_t month, int32_t day,
                     int32_t year, int32_t hour, int32_t minute, char, const char* path,
                     const char* method, uint32_t crc, char flags)
{
    try {
        QString folder;
        QString name;
        SplitEntryPath(ZeroTerminated(path, UnzipWindow::EntryText), folder, name);
        // Seconds are always zero; a bad year, month or day gives an invalid date rather than a
        // failure.
        const QDateTime date(QDate(year, month, day), QTime(hour, minute, 0));
        // Bit 0x40 of flags is passed as the boolean argument, and size is cast to qint32.
        if (UnzipEvents* owner = ActiveUnzip())
            owner->AddEntry(name, folder, date, static_cast<qint32>(size), crc,
                            (static_cast<unsigned char>(flags) & 0x40) != 0, ratio,
                            ZeroTerminated(method, UnzipWindow::EntryText));
    } catch (...) {
    }
}

int32_t ServiceCallback(const char* text, uint32_t count)
{
    if (!text || count < 2 || count > UnzipWindow::MessageMax)
        return 0;
    try {
        // Unlike PrintCallback, this reads only up to the first zero byte within count and
        // converts the program separator to "/".
        QString message = ZeroTerminated(text, count);
        ReplaceSeparators(message, QString(Main::Separator), ArchiveSeparator);
        // A true answer from the owner returns 1 to the module; no owner or a throw returns 0.
        if (UnzipEvents* owner = ActiveUnzip())
            return owner->RaiseCancel(message) ? 1 : 0;
    } catch (...) {
    }
    return 0;
}

} // namespace mUnzip
