#pragma once
// A status line of captions, each followed by a sunken value panel.

#include <QFrame>
#include <QList>
#include <QStringList>

class QLabel;

namespace vesk2::gui {

class StatusPanels : public QFrame {
    Q_OBJECT
public:
    // `minimumChars`: the width each value panel keeps, in characters.
    StatusPanels(const QStringList& captions, int minimumChars, QWidget* parent = nullptr);

    void setValue(int panel, const QString& text);
    QString value(int panel) const;
    void setCaption(int panel, const QString& caption);
    QString caption(int panel) const;

private:
    QList<QLabel*> m_captions;
    QList<QLabel*> m_values;
};

} // namespace vesk2::gui
