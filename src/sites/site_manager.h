#pragma once
// SiteManager: the site manager window without the widgets. The window shows
// the list of site names (rows()), the editor of one site (text(), flag(),
// their enabled states) and the Connect button (connectEnabled()), and
// forwards every edit and command here; questions and messages go through Ui.
//
// The editor's content is CurrentSite (currentSite()), which Quick Connect
// uses; it outlives the window and is kept from one opening to the next.
// Selecting a row loads that site into the editor. The editor reaches the
// store only through SaveSite: before New, Clone and Rename, on Connect and
// Exit, and when the window closes while a site is selected. Changing the
// selection does not save the edited site.
//
// Typed text is taken exactly or not at all: text that a field cannot hold
// (see siteFieldRefusal) is refused with a message and the field keeps its
// text. A failed write is shown and leaves the store as it was; Connect and
// Exit then keep the window open, so nothing typed is lost.

#include "platform/ui.h"
#include "settings/settings.h"
#include "sites/site_fields.h"
#include "sites/site_record.h"
#include "sites/site_store.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk2::sites {

inline constexpr const char* kSiteManagerCaption = "Site Manager";
inline constexpr const char* kNewSiteCaption = "Add a Site";
inline constexpr const char* kNewSiteLabel = "Enter Site Name";
inline constexpr const char* kCloneSiteCaption = "Clone Selected Site";
inline constexpr const char* kCloneSiteLabel = "Enter New Site Name";
inline constexpr const char* kRenameSiteCaption = "Rename Selected Site";
inline constexpr const char* kRenameSiteLabel = "Enter New Site Name";
inline constexpr const char* kBrowseLocalDirCaption = "Browse for Folder";
// ConnectResult after Connect: the main window then runs Quick Connect.
inline constexpr const char* kConnectResultConnect = "CONNECT";

class SiteManager {
public:
    // `programDir` holds the old site list that opening converts into `store`;
    // `settings` gives MaskPasswords when the window opens.
    SiteManager(SiteStore& store, std::string programDir, const settings::Settings& settings, platform::Ui& ui);
    SiteManager(const SiteManager&) = delete;
    SiteManager& operator=(const SiteManager&) = delete;

    // Opening the window: Connect disabled, masking from MaskPasswords, the
    // old site list converted, the list read from the store (names in file
    // order), no row selected; the editor keeps what it showed before.
    void open();
    // The window closes (by any way): SaveSite when a site is selected.
    void windowClosing();
    // Set by Connect and Exit once the site is saved: the window closes.
    bool closeRequested() const { return m_closeRequested; }

    // -- The list -------------------------------------------------------------
    const std::vector<std::string>& rows() const { return m_rows; }
    std::optional<std::size_t> selectedRow() const { return m_selected; }
    // Selection change with a selected row: LoadSite of its name.
    void selectRow(std::size_t row);
    // Selection change that leaves no row selected: the editor stays.
    void clearSelection() { m_selected.reset(); }

    // -- The editor -------------------------------------------------------------
    // CurrentSite: the editor's content.
    const SiteRecord& currentSite() const { return m_site; }
    // CurrentSite as Quick Connect changes it (an empty port becomes "21",
    // which the editor then shows).
    SiteRecord& currentSiteForConnect() { return m_site; }
    const std::string& siteName() const { return m_site.Name; }
    const std::string& text(SiteField field) const;
    // The text as the field shows it: "*" for each byte of a secret field
    // while passwords are masked.
    std::string shownText(SiteField field) const;
    bool passwordsMasked() const { return m_masked; }
    // A typed change. False (with a message) when the field cannot hold the
    // text; the field keeps its text.
    bool setText(SiteField field, const std::string& text);
    bool flag(SiteFlag flag) const { return m_site.*siteFlagInfo(flag).member; }
    // "Encryption &mandatory" is enabled only while the key is not empty.
    bool flagEnabled(SiteFlag flag) const;
    // A click on a check box; a disabled box does not change (false).
    bool setFlag(SiteFlag flag, bool on);
    // How the site's connections are secured; a change drops the certificate
    // accepted for the site only when TLS is switched off.
    SiteSecurity security() const { return m_site.security(); }
    void setSecurity(SiteSecurity security);
    bool connectEnabled() const { return m_connectEnabled; }
    // The field that should take the keyboard focus, once (New asks for the host field).
    std::optional<SiteField> takeFocusRequest();

    // LoadSite: the editor shows the stored site of that name (a name the
    // store lacks shows the defaults); Connect is enabled.
    void loadSite(const std::string& name);
    // SaveSite: writes the editor into the store when the site name is not
    // empty. False (shown) when the write failed.
    bool saveSite();
    // ClearSiteEditor: empties every text field and clears the check boxes.
    void clearSiteEditor();

    // -- Commands ---------------------------------------------------------------
    void newSite();
    void cloneSite();  // needs a selected site
    void renameSite(); // needs a selected site
    void deleteSite(); // needs a selected site; nothing is asked
    void connect();
    void exit();
    // "...": the folder browse dialog, starting at the local directory.
    void browseLocalDir();

    // ConnectResult: read by the main window after the window has closed.
    const std::string& connectResult() const { return m_connectResult; }
    // ConnectResult as the session controller clears and reads it.
    std::string& connectResultForConnect() { return m_connectResult; }
    void clearConnectResult() { m_connectResult.clear(); }

private:
    // A field change as the window reports it: the field rules follow.
    void changeText(SiteField field, const std::string& text);
    // The name prompt of New, Clone and Rename; nullopt when it ends the command.
    std::optional<std::string> askSiteName(const char* caption, const char* label);
    bool listed(const std::string& name) const;
    // Shows a store failure; false when there was one.
    bool report(const std::string& error, platform::UiIcon icon = platform::UiIcon::Error);

    SiteStore& m_store;
    std::string m_programDir;
    const settings::Settings& m_settings;
    platform::Ui& m_ui;

    std::vector<std::string> m_rows;
    std::optional<std::size_t> m_selected;
    SiteRecord m_site;
    bool m_masked = true;
    bool m_connectEnabled = false;
    bool m_closeRequested = false;
    std::optional<SiteField> m_focus;
    std::string m_connectResult;
};

} // namespace vesk2::sites
