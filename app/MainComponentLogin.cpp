// The login of the hub: the login check, the stored login and the server countries.
#include "app/MainComponent.h"

#include "engine/crypto/MD5.h"
#include "engine/service/RestClient.h"
#include "platform/LoginStore.h"

void MainComponent::login(const juce::String& username, const juce::String& password)
{
    // The digest covers every byte of the password's UTF-8 text.
    MD5 md5;
    const char* text = password.toRawUTF8();
    md5.update(text, static_cast<int32_t>(password.getNumBytesAsUTF8()));
    md5.finalize();
    const juce::String digest(md5.hexdigest());

    // The service checks the pair by creating a session that is never used.
    SessionSettings scratch;
    if (! RestClient().createSession(username.toStdString(), digest.toStdString(), 44100, 512, 16, 105, "de_DE", false,
                                     std::string(), scratch))
        return;

    // Without a store that takes it, the login holds for this run only.
    if (! storeCredentials(username, digest) || ! loadCredentials())
    {
        storedUsername = username;
        storedPasswordDigest = digest;
    }
    for (int index = sessionTabs.getNumTabs() - 1; index >= 0; --index)
        sessionTabs.removeTab(index);
    creatorSwitch = nullptr;
    joinerSwitch = nullptr;
    buildSessionTabs();
    loadServerLocales();
    auto& typeBox = audioSetup.getTypeBox();
    updateCreatorTab(typeBox.getSelectedId() != 0 ? typeBox.getText() : juce::String());
    repaint();
}

bool MainComponent::storeCredentials(const juce::String& username, const juce::String& digest)
{
    return LoginStore::store(username.toStdString(), digest.toStdString());
}

bool MainComponent::loadCredentials()
{
    std::string username;
    std::string digest;
    if (! LoginStore::load(username, digest))
        return false;
    storedUsername = juce::String::fromUTF8(username.data(), static_cast<int>(username.size()));
    storedPasswordDigest = digest;
    return true;
}
