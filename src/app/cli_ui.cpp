/*
 * CliUi answers the platform's dialog calls with no person at hand. A confirmation succeeds only
 * when m_confirm is set; otherwise its text goes to m_err and m_refused is set. Prompts,
 * selections and folders come in order from queues filled beforehand, one answer used per call,
 * and an empty queue reads as cancelled. File open and save dialogs always cancel.
 */
#include "app/cli_ui.h"

namespace vesk2::app {

platform::UiAnswer CliUi::message(const std::string&, const std::string& text, platform::UiButtons buttons,
                                  platform::UiIcon)
{
    using platform::UiAnswer;
    using platform::UiButtons;
    if (buttons == UiButtons::YesNo || buttons == UiButtons::YesNoCancel || buttons == UiButtons::YesCancel) {
        if (m_confirm)
            return UiAnswer::Yes;
        m_err << text << "\n(not confirmed: add --yes to answer yes)\n";
        m_refused = true;
        // YesCancel has no No button, so a refusal there answers Cancel.
        return buttons == UiButtons::YesCancel ? UiAnswer::Cancel : UiAnswer::No;
    }
    if (buttons == UiButtons::OkCancel) {
        if (m_confirm)
            return UiAnswer::Ok;
        m_err << text << "\n(not confirmed: add --yes to go on)\n";
        m_refused = true;
        return UiAnswer::Cancel;
    }
    // A plain message is written too and also sets m_refused, though the caller still gets Ok.
    m_err << text << "\n";
    m_refused = true;
    return UiAnswer::Ok;
}

std::optional<std::string> CliUi::prompt(const std::string&, const std::string&, const std::string&, bool)
{
    if (prompts.empty())
        return std::nullopt;
    std::string answer = prompts.front();
    prompts.pop_front();
    return answer;
}

std::optional<std::size_t> CliUi::choose(const std::string& caption, const std::string& label,
                                         const std::vector<std::string>& choices)
{
    auto many = chooseMany(caption, label, choices);
    // Only the first index of the queued selection is used: {2, 5} gives 2, and an empty selection
    // counts as cancelled.
    if (!many || many->empty())
        return std::nullopt;
    return many->front();
}

std::optional<std::vector<std::size_t>> CliUi::chooseMany(const std::string&, const std::string&,
                                                          const std::vector<std::string>&)
{
    if (selections.empty())
        return std::nullopt;
    auto answer = selections.front();
    selections.pop_front();
    return answer;
}

std::optional<std::string> CliUi::openFile(const std::string&, const std::string&) { return std::nullopt; }

std::optional<std::string> CliUi::saveFile(const std::string&, const std::string&, const std::string&)
{
    return std::nullopt;
}

std::optional<std::string> CliUi::chooseFolder(const std::string&, const std::string&)
{
    if (folders.empty())
        return std::nullopt;
    std::string answer = folders.front();
    folders.pop_front();
    return answer;
}

} // namespace vesk2::app
