#pragma once
// The internal viewer: draws dialogs::TViewer. It gives the model its
// PictureLoader (QImageReader; QMovie for pictures with several frames),
// paints the picture top-left and unscaled, keeps its picture area at the
// model's client size, shows the file name in the first of two status
// panels, and stays on top of other windows while the model says it is
// visible. The "Animate GIF Images" box and the person's resizing and closing
// go to the model.
//
// Created once at start and kept; the transfer queue calls the model's
// ShowInViewer, which shows this window.

#include "dialogs/viewer.h"

#include <QMainWindow>

#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QMovie;

namespace vesk2::gui {

class PictureArea;

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    // Takes the model's loader and OnChanged for as long as it lives.
    explicit ViewerWindow(dialogs::TViewer& viewer, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // The area the picture is drawn in; its size is the model's client size.
    QWidget* pictureArea() const;
    // The running picture of an animated file; nullptr for a still one.
    QMovie* movie() const { return m_movie; }

    // Draws the model again (OnChanged).
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class PictureArea;

    std::optional<dialogs::PictureSize> load(const std::string& path, bool animate);
    void dropPicture();
    void applyClientSize();
    void areaResized(const QSize& size);

    dialogs::TViewer& m_viewer;
    PictureArea* m_area;
    QCheckBox* m_animate;
    std::array<QLabel*, 2> m_panels{};
    QMovie* m_movie = nullptr;
    std::string m_loaded; // the file the area holds
    bool m_applying = false;
};

} // namespace vesk2::gui
