#pragma once
// The encryption status line above the panes: four captions, each followed
// by a value panel. The controller writes the first three values; the fourth
// shows "DISABLED" until the first session closes.

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace vesk2::client {

enum TEncryptionPanel { epEncryption, epStrength, epAlgorithm, epCommandPort, epPanelCount };

inline constexpr std::array<const char*, epPanelCount> kEncryptionCaptions = {
    "Encryption", "Strength", "Algorythm", "Command Port Encryption"};

inline constexpr char kPanelOn[] = "ON";
inline constexpr char kPanelOff[] = "OFF";
inline constexpr char kPanelNotApplicable[] = "N/A";
inline constexpr char kPanelBlowfish[] = "Blowfish";
inline constexpr char kPanelDisabled[] = "DISABLED";

class EncryptionStatusLine {
public:
    const std::string& value(TEncryptionPanel panel) const { return m_values[panel]; }

    // A key check succeeded: "ON", bits + " bit", "Blowfish".
    void showActive(int bits);
    // A key check failed: "OFF", "N/A", "N/A".
    void showInactive();
    // After QUIT: the first three values empty.
    void clearSession();
    // The session closed: all four values empty.
    void clearAll();

    // Raised for each panel whose value changed.
    std::function<void(TEncryptionPanel panel, const std::string& value)> OnChange;

private:
    void set(TEncryptionPanel panel, const std::string& value);

    std::array<std::string, epPanelCount> m_values{"", "", "", kPanelDisabled};
};

} // namespace vesk2::client
