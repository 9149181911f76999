/*
 * Builds the fixed main window from twip coordinates, loads its saved state at start-up and sends
 * each button to the file-list, sample, folder or conversion handlers. Those handlers reach the
 * controls through the view bundles made by fileListViews and conversionViews. The settings store
 * is written through as the options and the folder box change, so closing has nothing to save. A
 * run is held in m_run from its start until its queued ended signal arrives, and the desktop
 * session is held in m_desktop from a run's first row to its end. The event filter gives the
 * buttons Return and Enter, steers Tab into the options and sets the hover pointer.
 */
#include "app/Form1.h"

#include "app/AccessibleWidgets.h"
#include "app/Pictures.h"
#include "app/ProgressBar.h"
#include "app/SampleFiles.h"
#include "app/Skin.h"
#include "base/Dialogs.h"
#include "base/ErrorReport.h"
#include "base/Main.h"
#include "base/ProgramFolders.h"
#include "base/RuntimeError.h"
#include "base/Settings.h"
#include "desktop/DesktopSession.h"
#include "filelist/FileListHandlers.h"
#include "filelist/FileListView.h"
#include "scan/AddFolder.h"

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

namespace
{

const QString ProductName = QStringLiteral("Tavrel Converter Software");
// The desktop entry and icon the program is installed under.
const QString DesktopEntry = QStringLiteral("tavrel-converter");

QFont WindowFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    font.setBold(true);
    return font;
}

QFont ButtonFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    return font;
}

// Coordinates are in the parent's space, and each twip value is converted on its own: the list's
// 120, 120, 7800, 2535 become 8, 8, 520 and 169 pixels.
void Place(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}

} // namespace

// Install is called for each window, but it installs the factory only once. The action is added to
// the window itself, so its window-wide shortcut works wherever the focus sits.
Form1::Form1(Dialogs& dialogs, QWidget* parent) : QWidget(parent), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("Form1"));
    AccessibleWidgets::Install();
    buildControls();
    describeControls();
    // The PDF's settings have no control of their own, so the window's layout stays as it is:
    // the window's context menu and Ctrl+comma open them.
    auto* pdfSettings = new QAction(QStringLiteral("PDF Settings..."), this);
    pdfSettings->setObjectName(QStringLiteral("PdfSettingsAction"));
    pdfSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    pdfSettings->setShortcutContext(Qt::WindowShortcut);
    connect(pdfSettings, &QAction::triggered, this, [this] { m_dialogs.pdfSettings(); });
    addAction(pdfSettings);
    // With ActionsContextMenu, a right click on the window lists its actions, which here is the
    // one added above.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

Form1::~Form1() = default;

void Form1::buildControls()
{
    // A fixed window: no resizing, no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // 536 by 446 pixels holds the lowest control: the progress bar's top, Twips(6160) = 411, plus
    // its height, Twips(405) = 27, ends at 438.
    setFixedSize(ClientWidth, ClientHeight);
    setFont(WindowFont());
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // Tracking delivers MouseMove events without a button held, and the hover pointer in
    // eventFilter needs them.
    setMouseTracking(true);
    // Moves over the window's own background and the gaps between controls reset the pointer.
    installEventFilter(this);

    // Every button gets the filter for Return, Enter and the hover pointer. Auto-default is off,
    // so Return is left to the filter alone.
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(ButtonFont());
        b->setAutoDefault(false);
        b->installEventFilter(this);
        return b;
    };

    // The list shares m_activity, the busy state the filter checks before it touches the pointer.
    ListView1 = new FileListView(m_dialogs, *this, m_activity, this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setFont(WindowFont());
    ListView1->setToolTip(QStringLiteral(
        "Drag and drop files here. Double-click item to remove it. Move | line to right and "
        "out of window to reveal full names."));
    Place(ListView1, 120, 120, 7800, 2535);

    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    Place(ProgressBar1, 120, 6160, 7800, 405);

    PushButton1 = button("PushButton1", QStringLiteral("Add MOBI File(s)"));
    Place(PushButton1, 120, 2750, 3840, 405);
    PushButton4 = button("PushButton4", QStringLiteral("Add All MOBI File(s) In Folder"));
    Place(PushButton4, 4080, 2750, 3840, 405);
    PushButton2 = button("PushButton2", QStringLiteral("Start Converting"));
    Place(PushButton2, 120, 5640, 7800, 405);
    PushButton6 = button("PushButton6", QStringLiteral("Clear List"));
    Place(PushButton6, 120, 3260, 3840, 405);
    PushButton7 = button("PushButton7", QStringLiteral("Load Sample/Example Files"));
    Place(PushButton7, 4080, 3260, 3840, 405);

    Frame5 = new QGroupBox(QStringLiteral("Save Option"), this);
    Frame5->setObjectName(QStringLiteral("Frame5"));
    Frame5->setFont(WindowFont());
    Frame5->setMouseTracking(true);
    Frame5->installEventFilter(this);
    Place(Frame5, 120, 3710, 7800, 1815);

    // Option1 starts checked; Form_Load then applies the stored choice over it.
    Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), Frame5);
    Option1->setObjectName(QStringLiteral("Option1"));
    Option1->setFont(WindowFont());
    Option1->setChecked(true);
    Place(Option1, 240, 300, 3615, 255);

    Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), Frame5);
    Option2->setObjectName(QStringLiteral("Option2"));
    Option2->setFont(WindowFont());
    Option1->installEventFilter(this);
    Option2->installEventFilter(this);
    Place(Option2, 240, 1410, 3615, 255);

    // Frame3 has no caption and no check box, so the accessibility factory gives it the grouping
    // interface that keeps it from taking Frame5's caption.
    Frame3 = new QGroupBox(Frame5);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Frame3->setFont(WindowFont());
    Frame3->setMouseTracking(true);
    Frame3->installEventFilter(this);
    Place(Frame3, 480, 540, 6840, 810);

    Text1 = new QLineEdit(Frame3);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setFont(WindowFont());
    Place(Text1, 240, 300, 5670, 345);

    PushButton9 = button("PushButton9", QStringLiteral("..."));
    // The button is made by the same helper, for its font and filter, then moved into Frame3, so
    // its placement below is in Frame3's coordinates.
    PushButton9->setParent(Frame3);
    Place(PushButton9, 6000, 300, 600, 345);

    // The design-time white of the frames and option buttons; a skin replaces it.
    for (QWidget* w : {static_cast<QWidget*>(Frame5), static_cast<QWidget*>(Frame3),
                       static_cast<QWidget*>(Option1), static_cast<QWidget*>(Option2)}) {
        w->setAutoFillBackground(true);
        w->setPalette(white);
    }

    // Tab order as designed.
    QWidget* order[] = {ListView1,   ProgressBar1, PushButton1, PushButton4, PushButton2,
                        PushButton6, PushButton7,  Frame5,      Option1,     Option2,
                        Frame3,      Text1,        PushButton9};
    // Each widget is chained to the next one. The 13 widgets give 12 calls, and i + 1 < size stops
    // at the last one, which has no successor.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton2, &QPushButton::clicked, this, [this] { PushButton2_Click(); });
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
    connect(PushButton7, &QPushButton::clicked, this, [this] { PushButton7_Click(); });
    connect(PushButton9, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
    // clicked fires on user presses, not on setChecked, which is why setOptionValue calls
    // Option_Click itself.
    connect(Option1, &QRadioButton::clicked, this, [this] { Option_Click(); });
    connect(Option2, &QRadioButton::clicked, this, [this] { Option_Click(); });
    // textChanged also fires on setText, so Form_Load and the folder browser both write Text1 back
    // to the store through Text1_Change.
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
}

void Form1::describeControls()
{
    // For screen readers only: what the captions leave unsaid. Nothing on screen changes.
    ListView1->setAccessibleName(QStringLiteral("MOBI files to convert"));
    ListView1->setAccessibleDescription(
        QStringLiteral("Drag and drop files here, or add them with the buttons below. Delete "
                       "or a double-click removes the selected file."));
    ProgressBar1->setAccessibleDescription(QStringLiteral("Progress of the conversion"));
    Text1->setAccessibleName(QStringLiteral("Folder for the PDFs"));
    Text1->setAccessibleDescription(
        QStringLiteral("The PDFs go to this folder when \"Save results to this folder:\" is "
                       "selected."));
    PushButton9->setAccessibleName(QStringLiteral("Choose the folder for the PDFs"));
    PushButton9->setAccessibleDescription(
        QStringLiteral("Opens a folder dialog; the folder chosen goes into the box beside it."));
}

// Each step runs under Handler h, tagged for the load, with a number passed alongside it, and
// tests choose between the branches. The controls and connections already exist, so setting Text1
// and the options here also saves them through their change handlers.
void Form1::Form_Load()
{
    Handler h(m_dialogs, Tag::FormLoad);
    const QString cursorFile = ProgramFolder() + QStringLiteral("/HAND-M.CUR");

    h.step(100, [&] { ApplySkin(); });
    // The custom hover pointer is loaded only when its file is in the program folder. Otherwise
    // m_hasMouseIcon stays false, and Pointer::Custom falls back to the inherited cursor.
    if (h.test(102, [&] { return Main::FileExists(cursorFile); })) {
        h.step(104, [&] {
            m_mouseIcon = Pictures::LoadPointer(cursorFile);
            m_hasMouseIcon = true;
        });
    }
    if (h.test(106, [] { return Settings::GetSetting(SettingsKey::Snapshot, {}).isEmpty(); }))
        h.step(106, [&] { RecordSampleFiles(); });
    if (h.test(124, [] { return Settings::GetSetting(SettingsKey::Snapshot, {}).isEmpty(); }))
        h.step(124, [&] { RecordSampleFiles(); });
    // The icon is also set for the whole application, as the default for windows without their
    // own. The shortened title goes to the list for its messages.
    h.step(126, [&] {
        setWindowTitle(ProductName);
        setWindowIcon(Pictures::ApplicationIcon());
        QGuiApplication::setWindowIcon(windowIcon());
        m_applicationTitle = SetApplicationTitle(ProductName);
        ListView1->setMessageTitle(m_applicationTitle);
    });
    h.step(128, [&] { ListView1->setHeaderLabels({QStringLiteral("MOBI File(s)")}); });
    h.step(130, [&] {
        // A fixed width the user can drag wider to read long paths.
        ListView1->header()->setStretchLastSection(false);
        ListView1->setColumnWidth(0, Twips(7300));
    });
    h.step(132, [&] {
        // With no stored folder, the box starts at the desktop folder.
        Text1->setText(Settings::GetSetting(SettingsKey::Text1, Main::DesktopFolderPath()));
    });
    // Option1 defaults to the true text and Option2 to the false one. When both are stored false,
    // neither is selected, which setOptionValue allows.
    h.step(134, [&] {
        setOptionValue(Option1, Settings::ToBoolean(Settings::GetSetting(
                                    SettingsKey::Option1, Settings::DefaultText(1))));
    });
    h.step(136, [&] {
        setOptionValue(Option2, Settings::ToBoolean(Settings::GetSetting(
                                    SettingsKey::Option2, Settings::DefaultText(0))));
    });
    // Frame3 follows Option1 here as well, because setOptionValue runs Option_Click only when it
    // selects a button.
    if (h.test(138, [&] { return Option1->isChecked(); }))
        h.step(140, [&] { Frame3->setEnabled(true); });
    else
        h.step(142, [&] { Frame3->setEnabled(false); });
}

// At least one word goes whenever the name has a blank, since the loop cuts before it tests the
// length. Words keep going until 40 characters or fewer remain, or no blank is left. For example,
// a three-word name of 25 characters is cut once, to two words and 16 characters, and 16 ≤ 40 ends
// the loop. A one-word name comes back whole.
QString Form1::SetApplicationTitle(const QString& productName)
{
    QString title = productName;
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

// Applies a stored choice to one option. Selecting goes through Option_Click, so the other
// option's cleared state is stored and Frame3 follows. Clearing does neither and leaves the store
// and Frame3 to the caller.
void Form1::setOptionValue(QRadioButton* option, bool value)
{
    if (value == option->isChecked())
        return;
    if (value) {
        option->setChecked(true); // clears the other button
        Option_Click();
        return;
    }
    // Both buttons may be stored unselected; exclusivity would refuse to clear the last one.
    option->setAutoExclusive(false);
    option->setChecked(false);
    option->setAutoExclusive(true);
}

// Stores both options as they now stand, so after a click the store holds one selected and one
// cleared. Frame3 and its folder box are usable only under Option1.
void Form1::Option_Click()
{
    // No report of its own: a store that can't be written keeps the controls as they are.
    try {
        Settings::SaveSetting(SettingsKey::Option1, Settings::BooleanText(Option1->isChecked()));
        Settings::SaveSetting(SettingsKey::Option2, Settings::BooleanText(Option2->isChecked()));
    } catch (const RuntimeError&) {
    }
    Frame3->setEnabled(Option1->isChecked());
}

// Every edit is written through at once, including edits made by setText. A store failure leaves
// that text unsaved.
void Form1::Text1_Change()
{
    try {
        Settings::SaveSetting(SettingsKey::Text1, Text1->text());
    } catch (const RuntimeError&) {
    }
}

// The dialog opens at the folder last chosen, read from the store each time. A cancelled dialog
// gives an empty result and leaves the box as it was. The chosen folder is stored before the box
// changes, and setting the box stores its text again through Text1_Change.
void Form1::PushButton9_Click()
{
    Handler h(m_dialogs, Tag::BrowseOutput);
    QString chosen;

    h.step(100, [&] { m_lastOutputFolder = Settings::GetSetting(SettingsKey::LastFolderDot, {}); });
    h.step(100, [&] {
        chosen = AddFolder::BrowseForFolder(m_dialogs, QStringLiteral("Please select folder:"),
                                            m_lastOutputFolder);
    });
    if (!h.test(102, [&] { return !chosen.isEmpty(); }))
        return;
    h.step(104, [&] { m_lastOutputFolder = chosen; });
    h.step(104, [&] { Settings::SaveSetting(SettingsKey::LastFolderDot, chosen); });
    // A failing test adds the separator.
    bool addSeparator = true;
    // A folder already ending in Main::Separator goes in as it is; any other folder gets one
    // separator appended.
    h.step(104, [&] { addSeparator = !chosen.endsWith(Main::Separator); });
    if (addSeparator)
        h.step(106, [&] { Text1->setText(chosen + Main::Separator); });
    else
        h.step(108, [&] { Text1->setText(chosen); });
}

// The option and folder lambdas read the controls when the run calls them, not now. The last two
// callbacks feed the desktop session.
ConversionViews Form1::conversionViews()
{
    return {*ListView1,
            *ProgressBar1,
            *this,
            m_dialogs,
            [this] { return Option1->isChecked(); },
            [this] { return Option2->isChecked(); },
            [this] { return Text1->text(); },
            m_activity,
            ApplicationTitle(),
            [this](int row, int rows) { rowStarted(row, rows); },
            [this](int rows, int failed) { runEnded(rows, failed); }};
}

// A run's first row opens the session and holds off sleep, and later rows reuse it. Rows count
// from 1: row 3 of 10 shows 0.2 done and 8 left, the current row included. The rows > 0 test keeps
// the division defined.
void Form1::rowStarted(int row, int rows)
{
    if (!m_desktop) {
        m_desktop = std::make_unique<DesktopSession>(DesktopEntry);
        m_desktop->holdOffSleep(QStringLiteral("Converting books"));
    }
    if (rows > 0)
        m_desktop->showProgress(double(row - 1) / rows, rows - row + 1);
}

// Taking m_desktop out leaves it empty, so the next run starts a fresh session. A run that never
// started a row gets a new session here just to release and clear. The session is destroyed when
// the method returns, and the notification goes out only while the window isn't active.
void Form1::runEnded(int rows, int failed)
{
    // The closing message may wait long for its OK: the machine may sleep meanwhile.
    std::unique_ptr<DesktopSession> desktop = std::move(m_desktop);
    if (!desktop)
        desktop = std::make_unique<DesktopSession>(DesktopEntry);
    desktop->releaseSleep();
    desktop->clearProgress();
    if (!isActiveWindow())
        desktop->notify(ApplicationTitle(), RunOutcome(rows, failed), DesktopEntry);
}

// The row count, not the failure count, picks singular or plural. For example, 1 row with 0 failed
// gives "1 book converted", and 1 failed of 20 gives "1 of 20 books could not be converted".
QString Form1::RunOutcome(int rows, int failed)
{
    const QString books = rows == 1 ? QStringLiteral(" book") : QStringLiteral(" books");
    if (failed == 0)
        return QString::number(rows) + books + QStringLiteral(" converted");
    return QString::number(failed) + QStringLiteral(" of ") + QString::number(rows) + books +
           QStringLiteral(" could not be converted");
}

FileListViews Form1::fileListViews()
{
    return {*ListView1, *this, m_activity, m_dialogs, ApplicationTitle()};
}

void Form1::PushButton1_Click()
{
    FileListHandlers::AddFiles(fileListViews());
}

void Form1::PushButton2_Click()
{
    std::unique_ptr<ConversionRun::Run> run = ConversionRun::StartConverting(conversionViews());
    if (!run) {
        // A press during a run returns at once and leaves that run's desktop state alone.
        if (!m_run)
            m_desktop.reset();
        return;
    }
    m_run = std::move(run);
    // After the run's own report of its end, from the event loop: the run is then destroyed
    // outside its own code. The desktop is let go however the run ended.
    connect(
        m_run.get(), &ConversionRun::Run::ended, this,
        [this, ended = m_run.get()] {
            // A queued signal from a run that has since been replaced must not end the current
            // one.
            if (m_run.get() != ended)
                return;
            m_run.reset();
            m_desktop.reset();
            Q_EMIT conversionEnded();
        },
        Qt::QueuedConnection);
}

void Form1::PushButton4_Click()
{
    FileListHandlers::AddAllFilesInFolder(fileListViews());
}

void Form1::openBooks(const QStringList& paths)
{
    FileListHandlers::AddBooks(fileListViews(), paths);
}

void Form1::PushButton6_Click()
{
    FileListHandlers::ClearList(fileListViews());
}

void Form1::PushButton7_Click()
{
    // Busy or not, the samples are added; every failure reports line 100 and ends the handler.
    Handler h(m_dialogs, Tag::LoadSamples);
    h.step(100, [&] { SampleFiles::LoadSampleFiles(*ListView1, m_dialogs, ApplicationTitle()); });
}

void Form1::ApplySkin()
{
    Skin::ApplySkin(this);
}

void Form1::RecordSampleFiles()
{
    SampleFiles::RecordSampleFiles();
}

// Stores the number that MousePointer reports, then sets the window's cursor. Custom uses the
// loaded picture when there is one, and any number not listed returns the window to its inherited
// cursor.
void Form1::setMousePointer(int pointer)
{
    m_mousePointer = pointer;
    switch (pointer) {
    case Pointer::Hourglass:
        setCursor(Qt::WaitCursor);
        break;
    case Pointer::Arrow:
        setCursor(Qt::ArrowCursor);
        break;
    case Pointer::Custom:
        if (m_hasMouseIcon)
            setCursor(m_mouseIcon);
        else
            unsetCursor();
        break;
    default:
        unsetCursor();
        break;
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Return and Enter press the focused button, as Space does; outside a dialog Qt leaves
        // them to the buttons marked default, and this window has none.
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // An auto-repeated or disabled press is still swallowed, so holding Return clicks only
            // once.
            if (!key->isAutoRepeat() && button->isEnabled())
                button->click();
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn && (watched == Option1 || watched == Option2)) {
        // Tab enters the pair of options at the selected one; Qt would stop on the first.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        QRadioButton* other = watched == Option1 ? Option2 : Option1;
        // Focus moves on only for Tab and Backtab entry, and only when the other option is the
        // checked one. Clicks land where they are.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
            !static_cast<QRadioButton*>(watched)->isChecked() && other->isChecked())
            other->setFocus(reason);
    }
    // Enter and HoverMove count too, so arriving at a button sets the pointer before any
    // MouseMove.
    const bool moved = event->type() == QEvent::MouseMove || event->type() == QEvent::Enter ||
                       event->type() == QEvent::HoverMove;
    // Busy, the pointer shows the hourglass and the hover leaves it alone.
    if (moved && !m_activity.busy()) {
        const bool overButton = watched == PushButton1 || watched == PushButton2 ||
                                watched == PushButton4 || watched == PushButton6 ||
                                watched == PushButton7 || watched == PushButton9;
        // Moves over other controls, such as the options or the folder box, leave the pointer as
        // it is.
        if (overButton)
            setMousePointer(Pointer::Custom);
        else if (watched == this || watched == Frame3 || watched == Frame5)
            setMousePointer(Pointer::Default);
    }
    // Only Return and Enter on a button are consumed above; every event reaches the base filter
    // from here.
    return QWidget::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The program ends through its normal teardown; every setting is already written through.
    // The books converting are not waited for: their supervisors finish them and place their
    // PDFs, and the run folder is left for the next run's sweep.
    if (m_run)
        m_run->leaveRunning();
}
