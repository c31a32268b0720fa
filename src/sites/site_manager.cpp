/*
 * Holds the state of the site manager window: the list of site names, the selected row, the site
 * in the editor and whether Connect is enabled. open() converts the old site list and then reads
 * the names from the store. Selecting a row loads that site into m_site, and edits go through
 * setText, changeText and setFlag. New, clone, rename, connect and exit first call saveSite, which
 * writes m_site to the store under its name. report shows store errors, and its true-or-false
 * result lets each command stop at the first failure.
 */
#include "sites/site_manager.h"

#include "sites/old_site_list.h"

#include <algorithm>

namespace vesk2::sites {

using platform::UiAnswer;
using platform::UiButtons;
using platform::UiIcon;

SiteManager::SiteManager(SiteStore& store, std::string programDir, const settings::Settings& settings,
                         platform::Ui& ui)
    : m_store(store)
    , m_programDir(std::move(programDir))
    , m_settings(settings)
    , m_ui(ui)
    , m_site(store.defaults(""))
{
}

// An empty error returns true without showing anything, so callers can write `if (!report(...))
// return;`.
bool SiteManager::report(const std::string& error, UiIcon icon)
{
    if (error.empty())
        return true;
    m_ui.message(kSiteManagerCaption, error, UiButtons::Ok, icon);
    return false;
}

void SiteManager::open()
{
    m_closeRequested = false;
    m_connectEnabled = false;
    m_masked = m_settings.MaskPasswords;
    m_rows.clear();
    m_selected.reset();
    m_focus.reset();

    // The conversion runs before the names are read, so the sites it creates appear in the list at
    // this same opening.
    const OldSiteListConversion conversion = ConvertOldSiteList(m_programDir, m_store.path());
    report(conversion.error);
    if (!conversion.notes.empty()) {
        std::string text = "Not every site of the old site list could be taken over:";
        for (const std::string& note : conversion.notes)
            text += "\n" + note;
        // All notes go into one warning, one note per line, shown after any conversion error.
        report(text, UiIcon::Warning);
    }
    report(m_store.problem());
    m_rows = m_store.names();
}

void SiteManager::windowClosing()
{
    // Without a selected row, the editor holds nothing to write.
    if (m_selected)
        saveSite();
}

void SiteManager::selectRow(std::size_t row)
{
    if (row >= m_rows.size())
        return;
    m_selected = row;
    loadSite(m_rows[row]);
}

const std::string& SiteManager::text(SiteField field) const { return m_site.*siteFieldInfo(field).member; }

std::string SiteManager::shownText(SiteField field) const
{
    const std::string& value = text(field);
    // Masking keeps the length: a six-character password shows as six stars.
    return m_masked && siteFieldInfo(field).secret ? std::string(value.size(), '*') : value;
}

bool SiteManager::setText(SiteField field, const std::string& text)
{
    if (!report(siteFieldRefusal(field, text), UiIcon::Warning))
        return false;
    changeText(field, text);
    return true;
}

void SiteManager::changeText(SiteField field, const std::string& text)
{
    std::string& value = m_site.*siteFieldInfo(field).member;
    if (value == text)
        return; // no change, no field rule
    value = text;
    // Both are read after the assignment, so they already include the new value.
    const bool host = !m_site.Address.empty();
    const bool port = !m_site.Port.empty();
    switch (field) {
    case SiteField::Address:
    case SiteField::UserName:
    case SiteField::Password:
    case SiteField::Port:
        m_connectEnabled = host && !m_site.UserName.empty() && port;
        break;
    case SiteField::SocksPort:
        // Editing the SOCKS port recomputes Connect without requiring a user name.
        m_connectEnabled = host && port;
        break;
    case SiteField::EncryptionKey:
        // Emptying the key also clears the mandatory flag, and flagEnabled then keeps that flag
        // off.
        if (value.empty())
            m_site.EncryptionMandatory = false;
        break;
    default:
        break;
    }
}

bool SiteManager::flagEnabled(SiteFlag flag) const
{
    return flag != SiteFlag::EncryptionMandatory || !m_site.EncryptionKey.empty();
}

bool SiteManager::setFlag(SiteFlag flag, bool on)
{
    if (!flagEnabled(flag))
        return false;
    m_site.*siteFlagInfo(flag).member = on;
    return true;
}

void SiteManager::setSecurity(SiteSecurity security)
{
    m_site.Security = static_cast<int>(security);
    if (security == SiteSecurity::Plain)
        m_site.TrustedCertificate.clear();
}

std::optional<SiteField> SiteManager::takeFocusRequest()
{
    std::optional<SiteField> focus = m_focus;
    m_focus.reset();
    return focus;
}

void SiteManager::loadSite(const std::string& name)
{
    m_site = m_store.load(name).value_or(m_store.defaults(name));
    // Connect is enabled for any loaded site, whatever its fields hold.
    m_connectEnabled = true;
}

bool SiteManager::saveSite()
{
    // An unnamed editor (nothing selected yet, or just cleared) writes nothing and counts as
    // success.
    if (m_site.Name.empty())
        return true;
    return report(m_store.save(m_site));
}

void SiteManager::clearSiteEditor()
{
    // The name is cleared first, so a later saveSite writes nothing for the site just removed.
    m_site.Name.clear();
    // In the order the editor empties them; each change follows the field rules.
    for (SiteField field : {SiteField::Address, SiteField::UserName, SiteField::Password, SiteField::Port,
                            SiteField::EncryptionKey, SiteField::SocksServer, SiteField::SocksPort,
                            SiteField::SocksUsername, SiteField::SocksPassword, SiteField::DefaultLocalDir,
                            SiteField::DefaultRemoteDir})
        changeText(field, "");
    for (const SiteFlagInfo& info : siteFlags())
        m_site.*info.member = false;
}

bool SiteManager::listed(const std::string& name) const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [&](const std::string& row) { return sameSiteName(row, name); });
}

std::optional<std::string> SiteManager::askSiteName(const char* caption, const char* label)
{
    for (;;) {
        std::optional<std::string> answer = m_ui.prompt(caption, label, "");
        // An empty answer counts as cancelling, the same as closing the prompt.
        if (!answer || answer->empty())
            return std::nullopt;
        std::string refusal = siteNameRefusal(*answer);
        // Uniqueness is checked against the listed rows without regard to case, and only for a
        // name that is otherwise valid.
        if (refusal.empty() && listed(*answer))
            refusal = kSiteNameNotUniqueText;
        if (refusal.empty())
            return answer;
        // OK asks again; any other answer gives up.
        if (m_ui.message(kSiteManagerCaption, refusal, UiButtons::OkCancel, UiIcon::Error) != UiAnswer::Ok)
            return std::nullopt;
    }
}

void SiteManager::newSite()
{
    // The current site is written first; a failed save stops before the prompt.
    if (!saveSite())
        return;
    std::optional<std::string> name = askSiteName(kNewSiteCaption, kNewSiteLabel);
    if (!name)
        return;
    // The new site starts as a copy of the editor; the next SaveSite writes it.
    m_rows.push_back(*name);
    m_selected = m_rows.size() - 1;
    m_site.Name = *name;
    m_focus = SiteField::Address;
}

void SiteManager::cloneSite()
{
    // Saving first makes the store hold the editor's latest values before the copy is made from
    // it.
    if (!m_selected || !saveSite())
        return;
    const std::string from = m_rows[*m_selected];
    std::optional<std::string> name = askSiteName(kCloneSiteCaption, kCloneSiteLabel);
    if (!name || !report(m_store.copy(from, *name)))
        return;
    m_rows.push_back(*name);
    // selectRow loads the clone from the store into the editor.
    selectRow(m_rows.size() - 1);
}

void SiteManager::renameSite()
{
    if (!m_selected || !saveSite())
        return;
    const std::size_t row = *m_selected;
    std::optional<std::string> name = askSiteName(kRenameSiteCaption, kRenameSiteLabel);
    // The store renames first; the list and the editor change only when that succeeds.
    if (!name || !report(m_store.rename(m_rows[row], *name)))
        return;
    // The selected row is the editor's site: both take the new name.
    m_rows[row] = *name;
    m_site.Name = *name;
}

void SiteManager::deleteSite()
{
    if (!m_selected)
        return;
    const std::size_t row = *m_selected;
    // The site is not saved before it is erased; when the erase fails, the list and the editor
    // stay as they were.
    if (!report(m_store.erase(m_rows[row])))
        return;
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(row));
    m_selected.reset();
    clearSiteEditor();
}

void SiteManager::connect()
{
    if (!saveSite())
        return;
    // Only connect sets this result; exit leaves it as it was.
    m_connectResult = kConnectResultConnect;
    m_closeRequested = true;
}

void SiteManager::exit()
{
    if (!saveSite())
        return;
    m_closeRequested = true;
}

void SiteManager::browseLocalDir()
{
    std::optional<std::string> folder = m_ui.chooseFolder(kBrowseLocalDirCaption, m_site.DefaultLocalDir);
    if (folder)
        setText(SiteField::DefaultLocalDir, *folder);
}

} // namespace vesk2::sites
