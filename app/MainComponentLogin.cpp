// The login of the hub: the login check, the stored login and the server countries.
// The key ring is reached only from loginWorker: storing can make it ask the user (an unlock
// prompt), and even a look-up waits for the Secret Service, while the window must keep working.
#include "app/MainComponent.h"

#include "engine/crypto/MD5.h"
#include "engine/service/RestClient.h"
#include "platform/LoginStore.h"

#include <memory>
#include <string>

namespace
{
// What the key ring's worker found: the stored login as read back, if any.
struct FoundLogin
{
    bool found = false;
    std::string username;
    std::string digest;
};
} // namespace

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

    // The login holds at once; the stored one follows when the key ring has answered, and
    // where it cannot take the login (no Secret Service, a prompt dismissed), this one holds
    // for this run only.
    storedUsername = username;
    storedPasswordDigest = digest;
    storeCredentials(username, digest);
    showLogin();
}

void MainComponent::showLogin()
{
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

void MainComponent::storeCredentials(const juce::String& username, const juce::String& digest)
{
    askKeyRing(username.toStdString(), digest.toStdString());
}

void MainComponent::lookUpCredentials()
{
    askKeyRing(std::string(), std::string());
}

void MainComponent::askKeyRing(const std::string& usernameToStore, const std::string& digestToStore)
{
    // Only the answer to the latest request counts: a start-up look-up that answers after a
    // login would bring back the login it replaced.
    const int request = ++keyRingRequests;
    const bool atStartUp = usernameToStore.empty();
    auto answer = std::make_shared<FoundLogin>();
    juce::Component::SafePointer<MainComponent> self(this);
    loginWorker.post(
        [answer, usernameToStore, digestToStore, atStartUp] {
            // A store the key ring refuses leaves nothing to read back.
            if (atStartUp || LoginStore::store(usernameToStore, digestToStore))
                answer->found = LoginStore::load(answer->username, answer->digest);
        },
        [answer, self, request, atStartUp] {
            juce::MessageManager::callAsync([answer, self, request, atStartUp] {
                if (self == nullptr || self->keyRingRequests != request)
                    return;
                if (answer->found)
                {
                    self->storedUsername = juce::String::fromUTF8(answer->username.data(),
                                                                  static_cast<int>(answer->username.size()));
                    self->storedPasswordDigest = answer->digest;
                }
                if (! atStartUp)
                    return;
                // Until now the "Creator" tab held the login form and no countries were asked
                // for; a running session keeps its tabs.
                if (answer->found && ! self->sessionActive)
                    self->showLogin();
                else
                    self->loadServerLocales();
            });
        });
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
