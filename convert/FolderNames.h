#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The names an output folder can hold and how it tells them apart, asked of each folder once
// per run. FAT and exFAT (the file systems of memory sticks and cards, also through FUSE)
// refuse some characters, trailing dots and spaces and long names, and compare names by a
// simple table that upper-cases one character for one; a name they refuse is found before a
// converter runs instead of after.
class FolderNames
{
public:
    // Longest name FAT and exFAT take, in UTF-16 units.
    static constexpr int LongestFatName = 255;

    // Why FAT or exFAT can't hold the name (one file or folder name, no separator), naming the
    // character or the rule; nothing when they can. The folder is named as given.
    static std::optional<QString>
    FatNameProblem(const QString& name,
                   const QString& folder = QStringLiteral("the output folder"));
    // The name upper-cased as FAT and exFAT compare names: each character on its own, and only
    // where upper and lower case map one to one (so "µ" and "μ", "ß" and "ẞ", "ſ" and "s" stay
    // apart, as they do on the stick).
    static QString SimpleUpper(const QString& name);

    // Whether the folder's file system keeps FAT's rules for names: its type where the kernel
    // tells it, else asked of the folder by trying a name with "?" for a moment.
    static bool KeepsFatRules(int folder);
    // Whether the two held folders are one, asked of the file system: a file made in the first
    // for a moment is looked for in the second.
    static bool SameFolder(int first, int second);

    // The folder's rules, asked once per run (false where it can't be opened).
    bool fatRules(const QString& folder);
    // Why the output folder (a folder chosen by the user) can't hold the names below it (the
    // kept folders' names and the PDF's); nothing when it can.
    std::optional<QString> problem(const QString& folder, const QStringList& names);

private:
    QHash<QString, bool> m_fat;
};
