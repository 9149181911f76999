#pragma once

#include "base/Activity.h"
#include "base/PointerHost.h"
#include "convert/ConversionRun.h"
#include "filelist/FileListHandlers.h"

#include <QCursor>
#include <QWidget>
#include <memory>

class DesktopSession;
class Dialogs;
class FileListView;
class ProgressBar;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The main window. It owns the controls and hands them to the subsystems' handlers through
// narrow views; tests reach the controls by object name.
class Form1 : public QWidget, public PointerHost
{
    Q_OBJECT
public:
    explicit Form1(Dialogs& dialogs, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence; runs once, before the window is shown.
    void Form_Load();

    // Builds the application title from the product name by dropping whole words from its end.
    static QString SetApplicationTitle(const QString& productName);
    QString ApplicationTitle() const { return m_applicationTitle; }

    int MousePointer() const override { return m_mousePointer; }
    void setMousePointer(int pointer) override;
    // The picture shown for pointer 99; null when none was loaded.
    const QCursor* MouseIcon() const { return m_hasMouseIcon ? &m_mouseIcon : nullptr; }

    Dialogs& dialogs() { return m_dialogs; }

    // The handlers; the buttons' work lives in the subsystems' folders.
    void PushButton1_Click(); // "Add MOBI File(s)"
    void PushButton2_Click(); // "Start Converting"
    void PushButton4_Click(); // "Add All MOBI File(s) In Folder"
    void PushButton6_Click(); // "Clear List"
    void PushButton7_Click(); // "Load Sample/Example Files"
    void PushButton9_Click(); // "..."
    void Option_Click();

    // Lists the books and folders the program was started with ("Open With").
    void openBooks(const QStringList& paths);
    void Text1_Change();

    // Start-up pieces owned by the skin and sample-file code.
    void ApplySkin();
    void RecordSampleFiles();

    // True while "Start Converting" runs.
    bool converting() const { return m_activity.converting(); }
    // From the press that starts a run until conversionEnded().
    bool runUnderWay() const { return m_run != nullptr; }
    // What the window is busy with: the run and the folder walks.
    Activity& activity() { return m_activity; }

    // A run's outcome in one line: "20 books converted", "2 of 20 books could not be converted".
    static QString RunOutcome(int rows, int failed);

    static constexpr int ClientWidth = 536;
    static constexpr int ClientHeight = 446;

Q_SIGNALS:
    // A "Start Converting" run has ended (after its closing message).
    void conversionEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void describeControls();
    void setOptionValue(QRadioButton* option, bool value);
    ConversionViews conversionViews();
    FileListViews fileListViews();
    // What the desktop hears of a run: sleep held off and the taskbar's progress while it goes,
    // a notification at its end when the user is busy elsewhere.
    void rowStarted(int row, int rows);
    void runEnded(int rows, int failed);

    FileListView* ListView1 = nullptr;
    ProgressBar* ProgressBar1 = nullptr;
    QPushButton* PushButton1 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* PushButton9 = nullptr;

    // Converting is the run's busy state; the walks are the list's.
    Activity m_activity;

    Dialogs& m_dialogs;
    QString m_applicationTitle;
    int m_mousePointer = 0;
    QCursor m_mouseIcon;
    bool m_hasMouseIcon = false;
    // The folder last chosen with "..." while its handler runs.
    QString m_lastOutputFolder;
    // From a run's first row to its end; none between runs.
    std::unique_ptr<DesktopSession> m_desktop;
    // The run under way, until it has ended.
    std::unique_ptr<ConversionRun::Run> m_run;
};

// Converts twips (15 to a pixel at 96 dpi) into pixels.
constexpr int Twips(int twips)
{
    return (twips + 7) / 15;
}
