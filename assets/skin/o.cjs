/*
 * Tavrel Converter skin: a Qt style sheet.
 *
 * A calm, light look: soft blue-grey window, white cards, one accent blue.
 * The window has fixed control positions, so nothing here changes a control's
 * size, font or position; only colours, borders and the inner drawing.
 */

/* The window background. */
QWidget#Form1 {
    background-color: #eef2f6;
    color: #1e2b38;
}

QToolTip {
    background-color: #fdfcf3;
    color: #1e2b38;
    border: 1px solid #c9c3a3;
    padding: 3px;
}

/* "Save Option" frame: a white card with its title on the border. */
QGroupBox {
    background-color: #fbfcfd;
    border: 1px solid #c5d0dc;
    border-radius: 6px;
    margin-top: 8px;
    color: #2b5580;
}

QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0px 4px;
    background-color: #eef2f6;
    color: #2b5580;
}

/* The frame around the output folder has no title: a plain inner panel. */
QGroupBox#Frame3,
QFrame#Frame3 {
    background-color: #f4f7fa;
    border: 1px solid #dbe2ea;
    border-radius: 4px;
    margin-top: 0px;
}

QGroupBox#Frame3:disabled,
QFrame#Frame3:disabled {
    background-color: #f1f3f5;
    border-color: #e3e7eb;
}

QRadioButton {
    background-color: transparent;
    color: #1e2b38;
    spacing: 6px;
}

QRadioButton:disabled {
    color: #98a4b0;
}

QRadioButton::indicator {
    width: 12px;
    height: 12px;
    border: 1px solid #7f8e9d;
    border-radius: 7px;
    background-color: #ffffff;
}

QRadioButton::indicator:hover {
    border-color: #3d73aa;
}

QRadioButton::indicator:checked {
    border-color: #2b5a8a;
    background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                      stop: 0 #2b5a8a, stop: 0.5 #2b5a8a,
                                      stop: 0.62 #ffffff, stop: 1 #ffffff);
}

/* Push buttons: quiet white buttons with a blue hover. */
QPushButton {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #ffffff, stop: 1 #e8edf3);
    color: #1f3550;
    border: 1px solid #a9b6c4;
    border-radius: 5px;
    padding: 0px 6px;
}

QPushButton:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #f6faff, stop: 1 #dce8f5);
    border-color: #4a7fb5;
}

QPushButton:pressed {
    background-color: #cddff1;
    border-color: #2b5a8a;
}

QPushButton:focus {
    border-color: #4a7fb5;
}

QPushButton:disabled {
    background-color: #eef1f4;
    color: #9ea9b4;
    border-color: #d3dae1;
}

/* "Start Converting" is the main action: the one filled button. */
QPushButton#PushButton2 {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #4a80b8, stop: 1 #2f5f91);
    color: #ffffff;
    border: 1px solid #26507c;
}

QPushButton#PushButton2:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #5a8fc6, stop: 1 #366aa0);
}

QPushButton#PushButton2:pressed {
    background-color: #2a5683;
}

/* The small "..." button beside the folder box has no room for padding. */
QPushButton#PushButton9 {
    padding: 0px;
}

QLineEdit {
    background-color: #ffffff;
    color: #1e2b38;
    border: 1px solid #a9b6c4;
    border-radius: 3px;
    padding: 0px 4px;
    selection-background-color: #4a7fb5;
    selection-color: #ffffff;
}

QLineEdit:focus {
    border-color: #4a7fb5;
}

QLineEdit:disabled {
    background-color: #f1f3f5;
    color: #98a4b0;
    border-color: #d3dae1;
}

/* The file list. */
QTreeWidget,
QTreeView {
    background-color: #ffffff;
    alternate-background-color: #f5f8fb;
    color: #1e2b38;
    border: 1px solid #a9b6c4;
    border-radius: 3px;
    selection-background-color: #d3e3f4;
    selection-color: #10243a;
    outline: 0;
}

QTreeWidget::item:hover,
QTreeView::item:hover {
    background-color: #eaf1f9;
}

QTreeWidget::item:selected,
QTreeView::item:selected {
    background-color: #d3e3f4;
    color: #10243a;
}

/* The header is painted whole, also beyond its one column. */
QHeaderView {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #f8fafc, stop: 1 #e4eaf0);
    border: none;
    border-bottom: 1px solid #c3cdd8;
}

QHeaderView::section {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #f8fafc, stop: 1 #e4eaf0);
    color: #2b3e52;
    border: none;
    border-right: 1px solid #d5dce4;
    padding: 2px 6px;
}

QScrollBar:vertical {
    background-color: #f2f5f8;
    width: 12px;
    margin: 0px;
}

QScrollBar:horizontal {
    background-color: #f2f5f8;
    height: 12px;
    margin: 0px;
}

QScrollBar::handle:vertical {
    background-color: #c2ccd7;
    border-radius: 4px;
    min-height: 24px;
    margin: 2px;
}

QScrollBar::handle:horizontal {
    background-color: #c2ccd7;
    border-radius: 4px;
    min-width: 24px;
    margin: 2px;
}

QScrollBar::handle:hover {
    background-color: #a5b3c2;
}

QScrollBar::add-line,
QScrollBar::sub-line {
    width: 0px;
    height: 0px;
    border: none;
    background: none;
}

QScrollBar::add-page,
QScrollBar::sub-page {
    background: none;
}

/* The progress bar with its text, drawn like a QProgressBar. */
ProgressBar {
    background-color: #ffffff;
    color: #1e2b38;
    border: 1px solid #a9b6c4;
    border-radius: 4px;
    text-align: center;
    selection-background-color: #7fa8d4;
    selection-color: #10243a;
}

ProgressBar::chunk {
    background-color: #7fa8d4;
    border-radius: 3px;
}
