#pragma once

#include "job/PdfOptions.h"

#include <QDialog>

class Dialogs;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

// "PDF Settings": the page size, margins and page numbers of the window's PDFs, kept in the
// settings store. OK writes the three keys; Cancel writes nothing.
class PdfSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // Shows what the settings hold now; a store that can't be written is told through dialogs.
    explicit PdfSettingsDialog(Dialogs& dialogs, QWidget* parent = nullptr);

    PdfOptions options() const;
    void setOptions(const PdfOptions& options);

    void accept() override;

    static QString Title() { return QStringLiteral("PDF Settings"); }

private:
    void updateEnabled();

    Dialogs& m_dialogs;
    QComboBox* m_pageSize = nullptr;
    QDoubleSpinBox* m_width = nullptr;
    QDoubleSpinBox* m_height = nullptr;
    QCheckBox* m_ownMargins = nullptr;
    QDoubleSpinBox* m_margins = nullptr;
    QCheckBox* m_pageNumbers = nullptr;
};
