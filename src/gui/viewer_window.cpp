/*
 * Shows a dialogs::TViewer model in a Qt window. The model drives the window through OnChanged,
 * which calls refresh. refresh drops a picture whose path the model no longer names, then updates
 * the Animate box, the movie's run state, the status texts, the client size and the window's
 * visibility. The model loads files through the loader callback load, which reads the first frame
 * and keeps either a QMovie or a still QImage. PictureArea paints whichever is present and reports
 * the person's resizing through areaResized; m_applying keeps the window's own resizes from being
 * reported back as if they came from the person.
 */
#include "gui/viewer_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace vesk2::gui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// The picture, top-left and unscaled, in an area as large as the model's
// client size (its size hint); the person's resizing goes back to the model.
class PictureArea : public QWidget {
public:
    PictureArea(ViewerWindow& owner, QWidget* parent) : QWidget(parent), m_owner(owner)
    {
        setObjectName(QStringLiteral("pictureArea"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    void setImage(QImage image)
    {
        m_image = std::move(image);
        update();
    }

    void setHint(const QSize& hint)
    {
        // An equal hint returns early, so the refresh that runs on every model change does not ask
        // for a new layout each time.
        if (hint == m_hint)
            return;
        m_hint = hint;
        updateGeometry();
    }

    QSize sizeHint() const override { return m_hint; }
    // A 1×1 minimum lets the person shrink the window below the picture; painting then simply
    // clips at the area's edge.
    QSize minimumSizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The movie takes precedence, and its frames are read from the owner's private m_movie
        // (PictureArea is a friend). m_image is only used for a still picture.
        if (m_owner.m_movie)
            painter.drawPixmap(0, 0, m_owner.m_movie->currentPixmap());
        else if (!m_image.isNull())
            painter.drawImage(0, 0, m_image);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Every resize is reported, including the window's own ones; areaResized filters those
        // out.
        m_owner.areaResized(size());
    }

private:
    ViewerWindow& m_owner;
    QImage m_image;
    QSize m_hint;
};

ViewerWindow::ViewerWindow(dialogs::TViewer& viewer, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_viewer(viewer),
      m_animate(new QCheckBox(QString::fromLatin1(dialogs::kAnimateGifCaption)))
{
    setWindowTitle(QString::fromLatin1(dialogs::kViewerCaption));

    auto* central = new QWidget(this);
    m_area = new PictureArea(*this, central);
    m_animate->setObjectName(QStringLiteral("animate"));
    connect(m_animate, &QCheckBox::clicked, this, [this](bool on) { m_viewer.setAnimate(on); });
    auto* options = new QHBoxLayout;
    options->addWidget(m_animate);
    options->addStretch(1);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(options);
    layout->addWidget(m_area, 1);
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    options->setContentsMargins(margin, margin / 2, margin, margin / 2);
    setCentralWidget(central);

    for (std::size_t i = 0; i < m_panels.size(); ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("panel%1").arg(i));
        m_panels[i]->setTextFormat(Qt::PlainText);
        statusBar()->addWidget(m_panels[i], 1);
    }

    // Both callbacks capture this, which is why the destructor clears them.
    m_viewer.setLoader([this](const std::string& path, bool animate) { return load(path, animate); });
    m_viewer.OnChanged = [this] { refresh(); };
    refresh();
}

ViewerWindow::~ViewerWindow()
{
    // Cleared so the model, which outlives this window, cannot call refresh or load on a destroyed
    // object.
    m_viewer.OnChanged = nullptr;
    m_viewer.setLoader(nullptr);
}

QWidget* ViewerWindow::pictureArea() const { return m_area; }

std::optional<dialogs::PictureSize> ViewerWindow::load(const std::string& path, bool animate)
{
    QImageReader reader(qs(path));
    const QImage first = reader.read();
    if (first.isNull())
        return std::nullopt;
    // A count of 0 means the reader cannot tell: let the movie find out.
    const bool animated = reader.supportsAnimation() && reader.imageCount() != 1;
    // The old picture is only dropped once the new file's first frame has been read, so a load
    // that fails keeps what is shown.
    dropPicture();
    m_loaded = path;
    if (animated) {
        m_movie = new QMovie(qs(path), QByteArray(), this);
        // CacheAll keeps every decoded frame, so a replay after the last frame or a jump does not
        // decode the file again.
        m_movie->setCacheMode(QMovie::CacheAll);
        connect(m_movie, &QMovie::frameChanged, m_area, [this] { m_area->update(); });
        if (animate)
            m_movie->start();
        else
            m_movie->jumpToFrame(0);
    } else {
        m_area->setImage(first);
    }
    // The reported size is the first frame's, for movies as well.
    return dialogs::PictureSize{first.width(), first.height()};
}

void ViewerWindow::dropPicture()
{
    delete m_movie;
    m_movie = nullptr;
    m_area->setImage({});
    m_loaded.clear();
}

void ViewerWindow::refresh()
{
    // The model has moved to another file or to none: the held picture no longer matches, so it
    // goes.
    if (m_viewer.picturePath() != m_loaded)
        dropPicture();
    m_animate->setChecked(m_viewer.animate());
    if (m_movie) {
        // An unchecked Animate pauses at the current frame. A checked one starts a movie that load
        // only jumped to frame 0 and left stopped, or unpauses a running one.
        if (!m_viewer.animate())
            m_movie->setPaused(true);
        else if (m_movie->state() == QMovie::NotRunning)
            m_movie->start();
        else
            m_movie->setPaused(false);
    }
    for (std::size_t i = 0; i < m_panels.size(); ++i)
        m_panels[i]->setText(qs(m_viewer.statusPanels()[i]));
    applyClientSize();

    if (!m_viewer.visible()) {
        if (isVisible())
            hide();
        return;
    }
    if (!isVisible()) {
        if (QWidget* owner = parentWidget())
            move(owner->window()->frameGeometry().center() - QRect(QPoint(), frameSize()).center());
        show();
    }
    raise();
}

void ViewerWindow::applyClientSize()
{
    const dialogs::PictureSize client = m_viewer.clientSize();
    const QSize wanted(client.width, client.height);
    m_area->setHint(wanted);
    // The area already has the wanted size: no resize is needed.
    if (m_area->size() == wanted)
        return;
    // The window's size hint is the picture area's plus everything around it.
    m_applying = true;
    // Activating both layouts first lets sizeHint include the area's new hint; resize then grows
    // or shrinks the window around it, while m_applying marks the resulting resizeEvent as the
    // window's own.
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(sizeHint());
    m_applying = false;
}

void ViewerWindow::areaResized(const QSize& size)
{
    // While hidden, layout resizes are not the person's doing, so they are not sent to the model.
    if (m_applying || !isVisible())
        return;
    const dialogs::PictureSize client{size.width(), size.height()};
    if (client != m_viewer.clientSize())
        m_viewer.setClientSize(client);
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    // Closing goes through the model so it records the viewer as hidden; the base class then
    // accepts the event.
    if (m_viewer.visible())
        m_viewer.close();
    QMainWindow::closeEvent(event);
}

} // namespace vesk2::gui
