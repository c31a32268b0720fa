#pragma once
// A log window: the lines of a LogWindowModel in their colours, read-only,
// following the end as lines arrive, with Copy and Select All. On a dark
// palette the dark log colours are lightened so every line stays readable.

#include "settings/log_window_model.h"

#include <QPlainTextEdit>

namespace vesk2::gui {

class LogView : public QPlainTextEdit, private settings::LogSink {
    Q_OBJECT
public:
    explicit LogView(settings::LogWindowModel& model, QWidget* parent = nullptr);
    ~LogView() override;

    // The colour a log colour is drawn in on this palette.
    QColor shownColour(const settings::Colour& colour) const;

private:
    void lineAdded(const settings::LogLine& line) override;
    void visibilityChanged(bool visible) override;
    void linesDropped(std::size_t count) override;
    void appendLine(const settings::LogLine& line);

    settings::LogWindowModel& m_model;
};

} // namespace vesk2::gui
