// The internal viewer window over its model: a picture the test writes is
// loaded, drawn top-left, sized and named; a broken file is logged and hides
// the window; an animated GIF runs while "Animate GIF Images" is ticked.

#include "gui/viewer_window.h"

#include "modal_helper.h"
#include "support/sandbox.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QTest>
#include <gtest/gtest.h>

namespace vesk2::gui {
namespace {

// Upper bound in milliseconds for waits on layout and painting, which happen only while events are
// processed.
constexpr int kWaitMs = 10000;

// Two frames of one pixel each (colours 0 and 1 of a black and white table),
// looping: the smallest picture that animates.
const std::string kAnimatedGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) +
                                 std::string("\x00\x00\x00\xff\xff\xff", 6) +
                                 std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19) +
                                 std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8) +
                                 std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                                 std::string("\x02\x02\x44\x01\x00", 5) +
                                 std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8) +
                                 std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                                 std::string("\x02\x02\x4c\x01\x00", 5) + std::string("\x3b", 1);

// Members are built in declaration order. m_log refers to the settings, both logs and the clock,
// m_viewer refers to m_log with a 480 by 360 client size, and m_window refers to m_viewer.
// Reordering them would hand out references to members that are not built yet.
class ViewerWindowTest : public test::Sandbox {
protected:
    settings::Settings m_settings;
    settings::LogWindowModel m_clientLog;
    settings::LogWindowModel m_serverLog;
    settings::SystemLogClock m_clock;
    settings::LogWriter m_log{m_settings, m_clientLog, m_serverLog, m_clock};
    dialogs::TViewer m_viewer{m_log, {480, 360}};
    ViewerWindow m_window{m_viewer};

    // Finds the status label named "panel" followed by i. A missing label is a null pointer here.
    QString panel(int i) const { return m_window.findChild<QLabel*>(QStringLiteral("panel%1").arg(i))->text(); }
    // True once the picture widget has the client size the model reports. The window may reach
    // that size only after events are processed.
    bool areaHasModelSize() const
    {
        const dialogs::PictureSize client = m_viewer.clientSize();
        return m_window.pictureArea()->size() == QSize(client.width, client.height);
    }
};

TEST_F(ViewerWindowTest, APictureIsDrawnTopLeftNamedAndSizedAndABrokenOneHidesTheViewer)
{
    // A 64 by 32 picture is twice as wide as high. Against the 480 width, 480 * 32 / 64 gives the
    // expected height of 240.
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x40, 0xC0));
    ASSERT_TRUE(picture.save(QString::fromStdString(path("shot.png"))));
    EXPECT_FALSE(m_window.isVisible());

    m_viewer.ShowInViewer(path("shot.png"));
    ASSERT_TRUE(m_window.isVisible());
    EXPECT_EQ(m_window.windowTitle(), QStringLiteral("VESK Internal Viewer"));
    EXPECT_TRUE(m_window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel(0), QStringLiteral("shot.png"));
    EXPECT_EQ(m_viewer.clientSize(), (dialogs::PictureSize{480, 240})) << "wider than high: the width stays";
    ASSERT_TRUE(QTest::qWaitFor([&] { return areaHasModelSize(); }, kWaitMs))
        << m_window.pictureArea()->width() << "x" << m_window.pictureArea()->height();

    // Corners (0,0) and (63,31) match the source. Pixel (64,10) lies one column past the picture,
    // so a different colour there shows it was drawn at its own size inside the 480-wide area.
    const QImage drawn = m_window.pictureArea()->grab().toImage();
    EXPECT_EQ(drawn.pixelColor(0, 0), picture.pixelColor(0, 0));
    EXPECT_EQ(drawn.pixelColor(63, 31), picture.pixelColor(63, 31));
    EXPECT_NE(drawn.pixelColor(64, 10), picture.pixelColor(0, 0)) << "not stretched";

    writeFile("broken.png", "this is not a picture");
    // An unreadable file hides the window and adds a red client log line naming the path.
    m_viewer.ShowInViewer(path("broken.png"));
    EXPECT_FALSE(m_window.isVisible());
    ASSERT_FALSE(m_clientLog.lines().empty());
    const settings::LogLine& line = m_clientLog.lines().back();
    EXPECT_NE(line.text.find("Unsupported File Format - " + path("broken.png")), std::string::npos) << line.text;
    EXPECT_EQ(line.colour, settings::clRed);
    const QImage after = m_window.pictureArea()->grab().toImage();
    // The area no longer shows the blue picture drawn earlier.
    EXPECT_NE(after.pixelColor(0, 0), picture.pixelColor(0, 0)) << "no stale picture";
}

TEST_F(ViewerWindowTest, AnimatedPicturesRunWhileAnimateGifImagesIsTicked)
{
    writeFile("spin.gif", kAnimatedGif);
    auto* animate = m_window.findChild<QCheckBox*>(QStringLiteral("animate"));
    ASSERT_NE(animate, nullptr);
    EXPECT_EQ(animate->text(), QStringLiteral("Animate GIF Images"));
    // The box starts ticked, so a GIF starts running as soon as it is shown.
    EXPECT_TRUE(animate->isChecked());

    m_viewer.ShowInViewer(path("spin.gif"));
    ASSERT_TRUE(m_window.isVisible());
    ASSERT_NE(m_window.movie(), nullptr);
    EXPECT_EQ(m_window.movie()->state(), QMovie::Running);
    EXPECT_EQ(panel(0), QStringLiteral("spin.gif"));

    // Each click flips the model's animate flag, and the movie follows it, stopping and running
    // again.
    QTest::mouseClick(animate, Qt::LeftButton);
    EXPECT_FALSE(m_viewer.animate());
    EXPECT_NE(m_window.movie()->state(), QMovie::Running);
    QTest::mouseClick(animate, Qt::LeftButton);
    EXPECT_TRUE(m_viewer.animate());
    EXPECT_EQ(m_window.movie()->state(), QMovie::Running);

    QImage still(8, 8, QImage::Format_RGB32);
    still.fill(QColor(0x10, 0x10, 0x10));
    ASSERT_TRUE(still.save(QString::fromStdString(path("still.png"))));
    // A still picture after a GIF leaves no movie in the window.
    m_viewer.ShowInViewer(path("still.png"));
    EXPECT_EQ(m_window.movie(), nullptr);
    EXPECT_EQ(panel(0), QStringLiteral("still.png"));
}

TEST_F(ViewerWindowTest, ThePersonsResizingBecomesTheClientSize)
{
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(QColor(0x80, 0x80, 0x80));
    ASSERT_TRUE(picture.save(QString::fromStdString(path("square.png"))));
    m_viewer.ShowInViewer(path("square.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return areaHasModelSize(); }, kWaitMs));
    const QSize before = m_window.pictureArea()->size();

    // Growing the window by 60 by 30 grows the picture area by the same amount, and the model then
    // takes that area as its client size.
    m_window.resize(m_window.size() + QSize(60, 30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window.pictureArea()->size() == before + QSize(60, 30); }, kWaitMs));
    EXPECT_EQ(m_viewer.clientSize(), (dialogs::PictureSize{before.width() + 60, before.height() + 30}));

    // Closing the window is the model's close.
    m_window.close();
    // The model reports itself hidden after the window's close.
    EXPECT_FALSE(m_viewer.visible());
}

} // namespace
} // namespace vesk2::gui
