#pragma once

#include <QString>
#include <exception>

// A run-time failure as the handlers see it: a number, a description and a source.
// Helpers throw it; a handler's numbered step catches it and shows the error report.
class RuntimeError : public std::exception
{
public:
    RuntimeError(int number, QString description, QString source = {})
        : m_number(number), m_description(std::move(description)), m_source(std::move(source)),
          m_what(m_description.toUtf8())
    {
    }
    int number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }
    const QString& source() const noexcept { return m_source; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_number;
    QString m_description;
    QString m_source;
    QByteArray m_what;
};

// The error numbers the program tells apart.
namespace ErrorNumber
{
inline constexpr int InvalidArgument = 5;
inline constexpr int Overflow = 6;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int TypeMismatch = 13;
inline constexpr int FileNotFound = 53;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathNotFound = 76;
inline constexpr int PathFileAccess = 75;
inline constexpr int TooManyFiles = 20476;
} // namespace ErrorNumber

[[noreturn]] inline void Raise(int number, const QString& description, const QString& source = {})
{
    throw RuntimeError(number, description, source);
}

// What a call reached for when it failed. A missing file that was sought itself is "File not
// found" (53); a missing folder, or a name whose path runs through a file, "Path not found" (76).
enum class Sought { Path, File };
// The one error number for an errno value: EACCES and EPERM 70; ENOENT 53 with Sought::File,
// else 76; ENOTDIR 76; anything else 75.
int ErrnoNumber(int error, Sought sought = Sought::Path);
// The system's text for an errno value.
QString ErrnoText(int error);
// Fails with the system's text for an errno value and the path it concerns.
[[noreturn]] void RaiseErrno(int error, const QString& path);
