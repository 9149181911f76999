#pragma once

#include "convert/FolderNames.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

// The PDF names a run has given out so far, so that no book's PDF takes another's place and no
// listed book is replaced by a PDF. Names and books are compared as the file system sees them:
// a PDF by its folder's identity plus its file name, case folded where the folder's file system
// takes names differing only in case for one file (FAT and exFAT by their simple table), a book
// by its device and inode, so that links and other spellings of one path count as that path.
// A name the output folder can't hold (FAT's rules) is refused before anything is made.
//
// Each output folder is held open from its first claim to the end of the run, so that the
// job supervisors place every PDF in that very folder; folders below a chosen one are made and
// opened through held descriptors, never through a link. Hidden files a killed run left there
// are removed when the folder is first held.
class OutputClaims
{
public:
    OutputClaims() = default;
    ~OutputClaims();
    OutputClaims(const OutputClaims&) = delete;
    OutputClaims& operator=(const OutputClaims&) = delete;

    // The reasons a row is refused.
    static QString SamePdfName(const QString& output);
    static const QString ReplacesBook;
    static QString ReplacesListedBook(const QString& output);

    // The books of the whole list, before the first claim: no PDF may take one's place.
    void listBooks(const QStringList& inputs);

    // Claims the output for the book, in list order: nothing when the row may be converted,
    // else why not. The first book to claim a PDF name keeps it; the same book may claim it
    // again. below: the part of the output's folder made below a chosen folder (kept folders),
    // made here when missing. A row that will not be converted (its PDF up to date) claims its
    // name all the same but keeps no folder held: keepHeld false.
    std::optional<QString> claim(const QString& input, const QString& output,
                                 const QString& below = {}, bool keepHeld = true);

    // Whether the book, listed after the run began, is the file the output would replace.
    bool replaces(const QString& book, const QString& output) const;

    // Removes the folders the claims made below chosen ones that are still empty (their books
    // failed), innermost first, through the held folders.
    void removeEmptyFolders();

    // The output's folder as held since its claim, as the supervisor opens it ("" when the
    // folder could not be held: the supervisor then tells why).
    QString heldFolder(const QString& output) const;

private:
    struct Held {
        int fd = -1;
        int error = 0; // why it could not be held
        bool folds = false;
        bool fat = false;
        // Let go after a claim that needed it only for a moment; held again when needed.
        bool released = false;
        QString key;
    };
    // A folder made below a chosen one: the chosen folder's path, and the relative path.
    struct Made {
        QString top;
        std::string relative;
    };
    struct Book {
        QString folderKey;
        QString name;
        QString identity;
    };

    const Held& hold(const QString& folder, const QString& below);
    std::optional<QString> claimName(const QString& input, const QString& output,
                                     const QString& below);
    bool isBook(const Book& book, const Held& folder, const QString& output) const;

    // Who holds a PDF name: the book's identity.
    QHash<QString, QString> m_claimed;
    QHash<QString, Held> m_folders;
    // The chosen folders of kept folders, each held once from its first claim: every folder
    // below is made through it, never by its path again.
    QHash<QString, Held> m_chosen;
    QList<Made> m_made;
    QList<Book> m_books;
    FolderNames m_names;
};
