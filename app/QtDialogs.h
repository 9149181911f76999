/*
 * Implements the Dialogs interface with Qt boxes parented to one owner widget, which is set once
 * that widget exists. messageBox hands out the built message box without showing it.
 */
#pragma once

#include "base/Dialogs.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QMessageBox;

// The real dialogs, owned by the main window.
class QtDialogs : public Dialogs
{
public:
    // Boxes opened before this call have no parent window.
    void setOwner(QWidget* owner) { m_owner = owner; }

    void message(const QString& text, const QString& title, Icon icon) override;
    void messageWithDetails(const QString& text, const QString& title, Icon icon,
                            const QString& details) override;
    bool askYesNo(const QString& text, const QString& title) override;
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override;
    QStringList openFiles(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& prompt, const QString& initialFolder) override;
    bool openFolder(const QString& folder) override;
    void pdfSettings() override;
    bool boxOpen() const override;

    // The box message() and messageWithDetails() show, built but not shown.
    std::unique_ptr<QMessageBox> messageBox(const QString& text, const QString& title, Icon icon,
                                            const QString& details = {}) const;

private:
    // Becomes null when the owner widget is destroyed, so later boxes open without a parent.
    QPointer<QWidget> m_owner;
};
