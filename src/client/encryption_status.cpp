/*
 * Holds the four panel values. Each setter goes through set, which stores a value and raises
 * OnChange only when it differs from the current one, so repeated calls cause no redraw.
 */
#include "client/encryption_status.h"

namespace vesk2::client {

void EncryptionStatusLine::set(TEncryptionPanel panel, const std::string& value)
{
    if (m_values[panel] == value)
        return;
    m_values[panel] = value;
    if (OnChange)
        OnChange(panel, value);
}

void EncryptionStatusLine::showActive(int bits)
{
    set(epEncryption, kPanelOn);
    set(epStrength, std::to_string(bits) + " bit");
    set(epAlgorithm, kPanelBlowfish);
}

void EncryptionStatusLine::showInactive()
{
    set(epEncryption, kPanelOff);
    set(epStrength, kPanelNotApplicable);
    set(epAlgorithm, kPanelNotApplicable);
}

void EncryptionStatusLine::clearSession()
{
    set(epEncryption, "");
    set(epStrength, "");
    set(epAlgorithm, "");
}

void EncryptionStatusLine::clearAll()
{
    clearSession();
    set(epCommandPort, "");
}

} // namespace vesk2::client
