/*
 * Builds the about box: the program's icon beside the bold, enlarged version text and a grid of
 * two links with their explaining lines, above a single Close button. Each link hands its
 * activation to the desktop actions instead of letting Qt open it. The dialog is made, run modally
 * and destroyed inside showAbout, and its layout keeps it at the size of its contents.
 */
#include "gui/about_dialog.h"

#include "dialogs/about_box.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// The program's icon lives in the library's resources, which a static
// library must register itself.
static void initGuiResources() { Q_INIT_RESOURCE(gui); }

namespace vesk2::gui {

namespace {

// Shows `text` as a link to `url`, both HTML-escaped so neither can add markup. Since Qt opens no
// link itself, activation reaches only desktop.openWithDefault; the lambda holds `desktop` by
// reference, so it must outlive the label.
QLabel* linkLabel(platform::DesktopActions& desktop, const QString& url, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    label->setToolTip(url);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [&desktop](const QString& link) { desktop.openWithDefault(link.toStdString()); });
    return label;
}

} // namespace

AboutDialog::AboutDialog(platform::DesktopActions& desktop, QWidget* parent) : QDialog(parent)
{
    // Must come before the icon is loaded from the resources; otherwise that icon is null and the
    // fallback is shown.
    initGuiResources();
    setWindowTitle(QString::fromLatin1(dialogs::kAboutCaption));

    auto* icon = new QLabel(this);
    // Twice the style's message-box icon size, so a 32-pixel metric gives a 64-pixel icon.
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this) * 2;
    QIcon program(QStringLiteral(":/vesk2/vesk2.svg"));
    if (program.isNull())
        program = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
    icon->setPixmap(program.pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* version = new QLabel(QString::fromLatin1(dialogs::kAboutVersionText), this);
    version->setObjectName(QStringLiteral("version"));
    QFont larger = version->font();
    larger.setBold(true);
    larger.setPointSizeF(larger.pointSizeF() * 1.25);
    version->setFont(larger);

    QLabel* support = linkLabel(desktop, QString::fromStdString(dialogs::supportMailUrl()),
                                QString::fromLatin1(dialogs::kSupportAddress), this);
    support->setObjectName(QStringLiteral("supportLink"));
    const QString homePage = QString::fromLatin1(dialogs::kHomePageUrl);
    QLabel* home = linkLabel(desktop, homePage, homePage, this);
    home->setObjectName(QStringLiteral("homeLink"));

    auto* links = new QGridLayout;
    // Two average character widths separate each link from its explaining line.
    links->setHorizontalSpacing(fontMetrics().averageCharWidth() * 2);
    links->addWidget(support, 0, 0);
    links->addWidget(new QLabel(QString::fromLatin1(dialogs::kSupportLine), this), 0, 1);
    links->addWidget(home, 1, 0);
    links->addWidget(new QLabel(QString::fromLatin1(dialogs::kHomeLine), this), 1, 1);

    auto* text = new QVBoxLayout;
    text->addWidget(version);
    text->addSpacing(fontMetrics().lineSpacing());
    text->addLayout(links);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(fontMetrics().averageCharWidth() * 2);
    top->addLayout(text, 1);

    auto* buttons = new QDialogButtonBox(this);
    // With the reject role, clicking Close ends the dialog through reject(); as the default button
    // it also answers Enter.
    QPushButton* close = buttons->addButton(QString::fromLatin1(dialogs::kAboutClose), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // The dialog stays at its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(top);
    layout->addSpacing(fontMetrics().lineSpacing());
    layout->addWidget(buttons);
}

void AboutDialog::showAbout(platform::DesktopActions& desktop, QWidget* parent)
{
    // A stack object: exec() blocks until the box closes, and the dialog is destroyed on return.
    AboutDialog about(desktop, parent);
    about.exec();
}

} // namespace vesk2::gui
