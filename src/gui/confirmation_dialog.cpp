/*
 * Shows a dialogs::TConfirmationBox as a modal Qt dialog: the operation, both paths with their
 * sizes, Resume/Overwrite/Skip buttons and a countdown. The box holds all the state. The dialog
 * redraws on OnChanged and ends on OnClose. Clicks go to m_box.press, and focus moves between the
 * buttons are reported back to the box. refresh() pushes the box's focused button into Qt, and
 * m_refreshing keeps the focus events this causes from being echoed back.
 */
#include "gui/confirmation_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace vesk2::gui {

using dialogs::TConfirmButton;

namespace {

// This array sets the order the buttons are laid out in, and the order refresh visits them.
constexpr TConfirmButton kButtons[] = {dialogs::cbResume, dialogs::cbOverwrite, dialogs::cbSkip};

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A path over at most two lines of `width` pixels: the first line breaks
// after a "/" when one is in its second half and the rest then fits the
// second line; a longer path fills the first line and loses the start of the
// second, so the file name always shows.
QString twoLinePath(const QString& path, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    // For example, if each character has the same width and 20 fit: for
    // "/home/user/docs/report.txt", fits becomes 20. The last "/" before index 19 is at 15, which
    // is at least 10, and "report.txt" fits. The result is "/home/user/docs/" then "report.txt".
    qsizetype fits = 1;
    while (fits < path.size() && metrics.horizontalAdvance(path.left(fits + 1)) <= width)
        ++fits;
    qsizetype cut = fits;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), fits - 1);
    // Without a slash in the second half of the first line, the cut is at fits, and the rest is
    // shortened on the left.
    if (slash >= fits / 2 && metrics.horizontalAdvance(path.mid(slash + 1)) <= width)
        cut = slash + 1;
    return path.left(cut) + QLatin1Char('\n') + metrics.elidedText(path.mid(cut), Qt::ElideLeft, width);
}

} // namespace

ConfirmationDialog::ConfirmationDialog(dialogs::TConfirmationBox& box, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_box(box),
      m_operation(new QLabel(this)), m_localFile(new QLabel(this)), m_localSize(new QLabel(this)),
      m_remoteFile(new QLabel(this)), m_remoteSize(new QLabel(this)), m_countdown(new QLabel(this))
{
    setWindowTitle(QString::fromLatin1(dialogs::kConfirmationCaption));
    setModal(true);

    const QFontMetrics metrics = fontMetrics();
    // Path labels are 48 average characters wide and two lines high, so the layout does not jump
    // as paths change.
    m_pathWidth = metrics.averageCharWidth() * 48;
    for (QLabel* path : {m_localFile, m_remoteFile}) {
        path->setTextFormat(Qt::PlainText);
        path->setFixedSize(m_pathWidth, metrics.lineSpacing() * 2 + 2);
        path->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    for (QLabel* size : {m_localSize, m_remoteSize}) {
        // The size labels have room for 14 digits.
        size->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("00000000000000")));
        size->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    m_operation->setObjectName(QStringLiteral("operation"));
    m_localFile->setObjectName(QStringLiteral("localFile"));
    m_localSize->setObjectName(QStringLiteral("localSize"));
    m_remoteFile->setObjectName(QStringLiteral("remoteFile"));
    m_remoteSize->setObjectName(QStringLiteral("remoteSize"));
    m_countdown->setObjectName(QStringLiteral("countdown"));
    m_countdown->setMinimumWidth(metrics.horizontalAdvance(qs(dialogs::countdownText(-10))));

    const auto caption = [this](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    };
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(caption(dialogs::kOperationLabel), 0, 0);
    grid->addWidget(m_operation, 0, 1);
    grid->addWidget(caption(dialogs::kLocalFileLabel), 1, 0);
    grid->addWidget(m_localFile, 1, 1);
    grid->addWidget(caption(dialogs::kSizeLabel), 1, 2);
    grid->addWidget(m_localSize, 1, 3);
    grid->addWidget(caption(dialogs::kRemoteFileLabel), 2, 0);
    grid->addWidget(m_remoteFile, 2, 1);
    grid->addWidget(caption(dialogs::kSizeLabel), 2, 2);
    grid->addWidget(m_remoteSize, 2, 3);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(metrics.averageCharWidth() * 2);
    top->addLayout(grid, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (TConfirmButton which : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(dialogs::confirmButtonCaption(which)), this);
        // The object name is the caption without its mnemonic "&".
        button->setObjectName(QString::fromLatin1(dialogs::confirmButtonCaption(which)).remove(QLatin1Char('&')));
        // The filter watches FocusIn on each button (see eventFilter).
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, which] { m_box.press(which); });
        buttons->addWidget(button);
        m_buttons[which] = button;
    }
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    // SetFixedSize makes the dialog take its layout's size and keeps it from being resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(top);
    layout->addSpacing(metrics.lineSpacing() / 2);
    layout->addLayout(buttons);
    layout->addWidget(m_countdown, 0, Qt::AlignHCenter);

    m_box.OnChanged = [this] { refresh(); };
    // The box can close before the dialog is shown or after it hides, so done() runs only while
    // the dialog is visible.
    m_box.OnClose = [this] {
        if (isVisible())
            done(QDialog::Accepted);
    };
    refresh();
}

ConfirmationDialog::~ConfirmationDialog()
{
    m_box.OnChanged = nullptr;
    m_box.OnClose = nullptr;
}

void ConfirmationDialog::runModal()
{
    // show() may end the box at once. exec() is entered only if it is still visible.
    m_box.show();
    if (m_box.visible())
        exec();
}

void ConfirmationDialog::showPath(QLabel* label, const std::string& path)
{
    label->setText(twoLinePath(qs(path), label->fontMetrics(), m_pathWidth));
    label->setToolTip(qs(path));
}

void ConfirmationDialog::refresh()
{
    // The flag stays set until the end, covering the focus changes caused by focusModelButton and
    // setEnabled.
    m_refreshing = true;
    m_operation->setText(qs(m_box.operationText()));
    showPath(m_localFile, m_box.localFile());
    m_localSize->setText(qs(m_box.localSizeText()));
    showPath(m_remoteFile, m_box.remoteFile());
    m_remoteSize->setText(qs(m_box.remoteSizeText()));
    m_countdown->setText(qs(m_box.countdownLabel()));
    // Focus first, then the enabled states: disabling the focused button
    // would hand the focus on to its neighbour.
    if (m_box.visible())
        focusModelButton();
    for (TConfirmButton which : kButtons)
        m_buttons[which]->setEnabled(m_box.enabled(which));
    m_refreshing = false;
}

void ConfirmationDialog::focusModelButton()
{
    QPushButton* focused = m_buttons[m_box.focusedButton()];
    if (!focused->hasFocus() || focusWidget() != focused) {
        // A disabled button cannot take focus, so the button is enabled first. The enabled loop in
        // refresh then sets its real state.
        focused->setEnabled(true);
        focused->setFocus(Qt::OtherFocusReason);
    }
}

void ConfirmationDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus is set without reporting it, since this only applies the box's own choice.
    m_refreshing = true;
    focusModelButton();
    m_refreshing = false;
}

void ConfirmationDialog::closeEvent(QCloseEvent* event)
{
    // While the box is showing, attempts to close the window are ignored; the dialog ends through
    // OnClose.
    if (m_box.visible())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

bool ConfirmationDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Only while the box shows: a window activated late must not change the
    // result of a box that has already closed.
    if (event->type() == QEvent::FocusIn && !m_refreshing && m_box.visible()) {
        for (TConfirmButton which : kButtons)
            if (watched == m_buttons[which])
                m_box.setFocusedButton(which);
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace vesk2::gui
