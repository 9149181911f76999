/*
 * Edits the PDF options: on construction it reads the stored options into its controls, options()
 * turns the controls back into a PdfOptions, and OK saves them. Each page-size entry carries a
 * data value: empty for the default, the locale name, a named size or CustomValue. options() and
 * setOptions map between those values and PdfOptions. updateEnabled lets width and height be
 * edited only for a custom size, and the margin box only while its check box is on.
 */
#include "app/PdfSettingsDialog.h"

#include "base/Dialogs.h"
#include "base/RuntimeError.h"
#include "convert/PdfSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

namespace
{

// The page-size list's values beside the named papers.
const QString CustomValue = QStringLiteral("custom");

// Each box spans minimum to PdfOption::MaxMillimetres in tenths of a millimetre. setValue comes
// after setRange, so the start value is clamped to this range rather than to the spin box's
// default one.
QDoubleSpinBox* Millimetres(QWidget* parent, const char* name, double minimum, double value,
                            const QString& accessibleName)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, PdfOption::MaxMillimetres);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" mm"));
    box->setValue(value);
    box->setAccessibleName(accessibleName);
    return box;
}

} // namespace

PdfSettingsDialog::PdfSettingsDialog(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("PdfSettingsDialog"));
    setWindowTitle(Title());
    setAccessibleName(Title());

    m_pageSize = new QComboBox(this);
    m_pageSize->setObjectName(QStringLiteral("PageSize"));
    m_pageSize->setAccessibleName(QStringLiteral("Page size"));
    m_pageSize->addItem(QStringLiteral("Default (Letter)"), QString());
    m_pageSize->addItem(QStringLiteral("From my locale"), QLatin1String(PdfOption::LocaleName));
    for (const std::string& name : PdfOption::NamedSizes) {
        const QString value = QString::fromStdString(name);
        // "A4", "Letter"
        m_pageSize->addItem(value.left(1).toUpper() + value.mid(1), value);
    }
    m_pageSize->addItem(QStringLiteral("Custom\u2026"), CustomValue);

    // 10.3" e-reader screen: a custom size starts there.
    m_width = Millimetres(this, "PageWidth", 1, 157, QStringLiteral("Page width in millimetres"));
    m_height =
        Millimetres(this, "PageHeight", 1, 209, QStringLiteral("Page height in millimetres"));
    m_ownMargins = new QCheckBox(QStringLiteral("&Margins of my own:"), this);
    m_ownMargins->setObjectName(QStringLiteral("OwnMargins"));
    m_ownMargins->setAccessibleDescription(
        QStringLiteral("Off: calibre's margins of one inch on every side"));
    m_margins = Millimetres(this, "PageMargins", 0, 5, QStringLiteral("Margins in millimetres"));
    m_pageNumbers = new QCheckBox(QStringLiteral("&Number the pages"), this);
    m_pageNumbers->setObjectName(QStringLiteral("PageNumbers"));

    auto* form = new QFormLayout;
    auto* sizeLabel = new QLabel(QStringLiteral("Page &size:"), this);
    sizeLabel->setBuddy(m_pageSize);
    form->addRow(sizeLabel, m_pageSize);
    auto* widthLabel = new QLabel(QStringLiteral("&Width:"), this);
    widthLabel->setBuddy(m_width);
    form->addRow(widthLabel, m_width);
    auto* heightLabel = new QLabel(QStringLiteral("&Height:"), this);
    heightLabel->setBuddy(m_height);
    form->addRow(heightLabel, m_height);
    form->addRow(m_ownMargins, m_margins);
    form->addRow(m_pageNumbers);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("Buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PdfSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PdfSettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Both signals run updateEnabled, so changing the size or ticking margins enables or disables
    // the matching boxes at once.
    connect(m_pageSize, &QComboBox::currentIndexChanged, this, &PdfSettingsDialog::updateEnabled);
    connect(m_ownMargins, &QCheckBox::toggled, this, &PdfSettingsDialog::updateEnabled);
    setOptions(PdfSettings::Read().options);
}

// A custom size takes both spin values. Any other entry's value is parsed, and one that doesn't
// parse gives a default PageSize. Margins stay unset unless their check box is on, and the page
// numbers follow their check box.
PdfOptions PdfSettingsDialog::options() const
{
    PdfOptions options;
    const QString value = m_pageSize->currentData().toString();
    if (value == CustomValue) {
        options.pageSize = {
            PdfOptions::PageSize::Kind::Custom, {}, m_width->value(), m_height->value()};
    } else {
        options.pageSize =
            PdfOption::ParsePageSize(value.toStdString()).value_or(PdfOptions::PageSize{});
    }
    if (m_ownMargins->isChecked())
        options.marginsMm = m_margins->value();
    options.pageNumbers = m_pageNumbers->isChecked();
    return options;
}

void PdfSettingsDialog::setOptions(const PdfOptions& options)
{
    if (options.pageSize.kind == PdfOptions::PageSize::Kind::Custom) {
        // The custom entry is always in the list, so findData finds it here; the stored width and
        // height are clamped to the boxes' ranges.
        m_pageSize->setCurrentIndex(m_pageSize->findData(CustomValue));
        m_width->setValue(options.pageSize.widthMm);
        m_height->setValue(options.pageSize.heightMm);
    } else {
        const QString value = QString::fromStdString(PdfOption::PageSizeText(options.pageSize));
        // A size with no matching entry gives findData -1, which max turns into 0, the Default
        // entry.
        m_pageSize->setCurrentIndex(std::max(0, m_pageSize->findData(value)));
    }
    // Unset margins clear the check box and leave the spin box at its last value.
    m_ownMargins->setChecked(options.marginsMm.has_value());
    if (options.marginsMm)
        m_margins->setValue(*options.marginsMm);
    m_pageNumbers->setChecked(options.pageNumbers);
    // Called directly because selecting the index that is already current emits no
    // currentIndexChanged.
    updateEnabled();
}

// Only a successful save closes the dialog. A failed save shows a warning under the dialog's
// title.
void PdfSettingsDialog::accept()
{
    try {
        PdfSettings::Save(options());
    } catch (const RuntimeError& error) {
        // Left open: nothing set is lost.
        m_dialogs.message(QStringLiteral("The PDF settings could not be saved: ") +
                              error.description(),
                          Title(), Dialogs::Icon::Warning);
        return;
    }
    QDialog::accept();
}

void PdfSettingsDialog::updateEnabled()
{
    const bool custom = m_pageSize->currentData().toString() == CustomValue;
    m_width->setEnabled(custom);
    m_height->setEnabled(custom);
    m_margins->setEnabled(m_ownMargins->isChecked());
}
