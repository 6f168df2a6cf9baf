// The stored login: the login check against the reference service, the owner-only file and the
// key ring of the private D-Bus session the test runs in, read again by a new window.
#include <gtest/gtest.h>

#include "engine/service/RestClient.h"
#include "platform/LoginStore.h"
#include "tests/app/MainDriver.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/RefService.h"
// Last: Xlib's macros would spoil the headers above.
#include "tests/app/KeyRingPrompt.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace maindriver;

namespace
{
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void logIn(MainComponent& main, const juce::String& user, const juce::String& password)
{
    main.loginForm.usernameEditor.setText(user, false);
    main.loginForm.passwordEditor.setText(password, false);
    main.loginForm.loginButton.triggerClick();
    pumpUntil([&] { return main.loginForm.passwordEditor.isEmpty(); });
}

bool showsCreateForm(MainComponent& main)
{
    return main.creatorSwitch->first == &main.creatorForm && main.creatorForm.countryBox.getNumItems() == 4;
}

// The files of this test's config and data folders (the stored login's file, the key ring's)
// that hold the text in the clear.
std::vector<std::string> filesHolding(const std::string& text)
{
    std::vector<std::string> found;
    for (const char* folder : { "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
    {
        const char* path = std::getenv(folder);
        if (path == nullptr)
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file() && fileText(entry.path()).find(text) != std::string::npos)
                found.push_back(entry.path());
    }
    return found;
}

struct StoredLoginTest : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(service.started());
        service.exportApiUrl();
        ASSERT_FALSE(LoginStore::filePath().empty());
        std::remove(LoginStore::filePath().c_str());
    }

    RefService service;
};
} // namespace

TEST_F(StoredLoginTest, ALoginSurvivesARestartAndIsReplacedAsAWhole)
{
    const juce::String password = juce::String::fromUTF8("pässwört ✓");
    const std::string digest = md5Of(password.toStdString());
    {
        MainComponent main;
        EXPECT_EQ(main.creatorSwitch->first, &main.loginForm);
        logIn(main, juce::String::fromUTF8("Jürgen"), password);
        EXPECT_TRUE(showsCreateForm(main));
        // The digest covers every byte of the password's UTF-8 text.
        EXPECT_NE(service.lastRequest().path.find(digest), std::string::npos) << service.lastRequest().path;
    }

    struct stat info {};
    ASSERT_EQ(stat(LoginStore::filePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string folder = LoginStore::filePath().substr(0, LoginStore::filePath().rfind('/'));
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string stored = fileText(LoginStore::filePath());
    EXPECT_EQ(stored, "Username=J\xc3\xbcrgen\n");
    EXPECT_EQ(stored.find(digest), std::string::npos);

    {
        MainComponent restarted;
        ASSERT_TRUE(settleKeyRing(restarted));
        EXPECT_EQ(restarted.storedUsername, juce::String::fromUTF8("Jürgen"));
        EXPECT_EQ(restarted.storedPasswordDigest, juce::String(digest));
        EXPECT_TRUE(showsCreateForm(restarted));

        // A wrong password changes nothing; another user's login replaces both values.
        logIn(restarted, "mia", "first");
        logIn(restarted, "mia", "wrong");
        EXPECT_EQ(restarted.storedUsername, "mia");
        EXPECT_EQ(restarted.storedPasswordDigest, juce::String(md5Of("first")));
    }
    MainComponent again;
    ASSERT_TRUE(settleKeyRing(again));
    EXPECT_EQ(again.storedUsername, "mia");
    EXPECT_EQ(again.storedPasswordDigest, juce::String(md5Of("first")));
}

TEST_F(StoredLoginTest, AWrongPasswordStoresNothing)
{
    std::vector<LocaleEntry> locales;
    ASSERT_TRUE(RestClient().getLocales("anna", md5Of("right"), locales));
    MainComponent main;
    logIn(main, "anna", "wrong");
    EXPECT_EQ(main.creatorSwitch->first, &main.loginForm);
    EXPECT_TRUE(main.storedUsername.isEmpty());
    EXPECT_EQ(access(LoginStore::filePath().c_str(), F_OK), -1);
}

TEST_F(StoredLoginTest, AnUnprotectedDigestIsReadAndThenReplaced)
{
    const std::string digest = md5Of("secret");
    writeFile(LoginStore::filePath(), "Username=anna\nPassword=" + digest + "\n");
    MainComponent main;
    EXPECT_EQ(main.storedPasswordDigest, juce::String(digest));
    EXPECT_EQ(main.creatorSwitch->first, &main.creatorForm);

    logIn(main, "anna", "secret");
    ASSERT_TRUE(settleKeyRing(main));
    EXPECT_EQ(fileText(LoginStore::filePath()), "Username=anna\n");
    MainComponent restarted;
    ASSERT_TRUE(settleKeyRing(restarted));
    EXPECT_EQ(restarted.storedPasswordDigest, juce::String(digest));
}

TEST_F(StoredLoginTest, ATamperedStoreReadsAsNoLogin)
{
    // A login for "anna" in the key ring, so that only the file decides.
    ASSERT_TRUE(LoginStore::store("anna", md5Of("secret")));
    const std::vector<std::pair<const char*, std::string>> cases {
        { "another user's name", "Username=bert\n" },
        { "no user name", "Password=" + md5Of("x") + "\n" },
        { "a digest that is not one", "Username=anna\nPassword=" + std::string(32, 'Z') + "\n" },
        { "a name too long", "Username=" + std::string(300, 'a') + "\n" },
        { "a huge file", "Username=anna\n" + std::string(1 << 20, '#') },
        { "binary", std::string("\x00\xff\x01=\n\n=", 7) },
    };
    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE(name);
        writeFile(LoginStore::filePath(), text);
        MainComponent main;
        ASSERT_TRUE(settleKeyRing(main));
        EXPECT_EQ(main.creatorSwitch->first, &main.loginForm);
        EXPECT_TRUE(main.storedUsername.isEmpty());
        EXPECT_TRUE(main.storedPasswordDigest.isEmpty());
    }
}

TEST_F(StoredLoginTest, WithoutAKeyRingTheLoginHoldsForThisRunOnly)
{
    const std::string password = "unique-password-41";
    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--stderr-to-stdout", "--no-keyring", "--login", "anna", password });
    std::string output, line;
    while (peer.readLine("", line, 30000))
        output += line + "\n";
    EXPECT_EQ(peer.wait(30000), 0);
    EXPECT_NE(output.find("LOGGED_IN 1"), std::string::npos) << output;
    EXPECT_NE(output.find("key ring"), std::string::npos) << output;
    EXPECT_EQ(output.find(password), std::string::npos) << output;
    EXPECT_EQ(output.find(md5Of(password)), std::string::npos) << output;

    // Nothing was stored: the next start has no login.
    EXPECT_EQ(access(LoginStore::filePath().c_str(), F_OK), -1);
    MainComponent next;
    EXPECT_EQ(next.creatorSwitch->first, &next.loginForm);
}

TEST_F(StoredLoginTest, AKeyRingThatNeverAnswersHoldsUpNoWindow)
{
    // A D-Bus session that takes the connection and never says a word.
    char folder[] = "/tmp/pellimore-bus-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string socketPath = std::string(folder) + "/bus";
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 8), 0);

    // A digest to look up at start-up, then a login to store: the window shows the login at once
    // and quits without waiting for either.
    writeFile(LoginStore::filePath(), "Username=anna\n");
    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--bus", "unix:path=" + socketPath, "--login", "anna", "secret" });
    std::string line;
    EXPECT_TRUE(peer.readLine("LOGGED_IN ", line, 30000));
    EXPECT_EQ(line, "LOGGED_IN 1");
    EXPECT_EQ(peer.wait(30000), 0);
    close(silent);
    unlink(socketPath.c_str());
    rmdir(folder);
}

TEST_F(StoredLoginTest, TheWindowKeepsWorkingWhileTheKeyRingAsks)
{
    keyringprompt::LockedKeyRing keyRing;
    ASSERT_TRUE(keyRing.ready());
    const std::string password = "unique-password-73";
    for (const bool unlock : { false, true })
    {
        SCOPED_TRACE(unlock ? "the key ring unlocked" : "the prompt dismissed");
        std::remove(LoginStore::filePath().c_str());
        ASSERT_TRUE(keyRing.lock());
        {
            MainComponent main;
            keyRing.guard(60000);
            main.loginForm.usernameEditor.setText("anna", false);
            main.loginForm.passwordEditor.setText(password, false);
            main.loginForm.loginButton.triggerClick();
            ASSERT_TRUE(pumpUntil([&] { return keyRing.promptShown(); }, 30000));

            // While the prompt is open the login holds and a click on a tab is acted on.
            EXPECT_TRUE(showsCreateForm(main));
            main.sessionTabs.getTabbedButtonBar().getTabButton(2)->triggerClick();
            EXPECT_TRUE(pumpUntil([&] { return main.sessionTabs.getCurrentTabIndex() == 2; }));
            EXPECT_TRUE(keyRing.promptShown());
            keyRing.stopGuard();

            ASSERT_TRUE(unlock ? keyRing.answer("test") : keyRing.dismiss());
            EXPECT_TRUE(settleKeyRing(main));
            EXPECT_EQ(main.storedUsername, "anna");
            EXPECT_EQ(main.storedPasswordDigest, juce::String(md5Of(password)));
        }

        // Unlocked, the login is stored; dismissed, it held for that run only.
        MainComponent next;
        ASSERT_TRUE(settleKeyRing(next));
        EXPECT_EQ(next.creatorSwitch->first == &next.creatorForm, unlock);
        EXPECT_EQ(access(LoginStore::filePath().c_str(), F_OK) == 0, unlock);
        EXPECT_EQ(filesHolding(md5Of(password)), std::vector<std::string>());
        EXPECT_EQ(filesHolding(password), std::vector<std::string>());
    }
}

TEST_F(StoredLoginTest, QuittingWhileTheKeyRingAsksEndsAtOnce)
{
    keyringprompt::LockedKeyRing keyRing;
    ASSERT_TRUE(keyRing.ready());
    ASSERT_TRUE(keyRing.lock());
    PeerProcess peer({ PELLIMORE_MAIN_PEER, "--login", "anna", "secret" });
    ASSERT_TRUE(pumpUntil([&] { return keyRing.promptShown(); }, 30000));
    keyRing.guard(45000);
    // The peer's window quits as soon as it shows the create form.
    std::string line;
    EXPECT_TRUE(peer.readLine("LOGGED_IN ", line, 30000));
    EXPECT_EQ(line, "LOGGED_IN 1");
    EXPECT_EQ(peer.wait(30000), 0);
    keyRing.stopGuard();
    EXPECT_EQ(access(LoginStore::filePath().c_str(), F_OK), -1);
}

TEST_F(StoredLoginTest, AStoreAnsweredAfterTheWindowHasGoneReachesNoWindow)
{
    keyringprompt::LockedKeyRing keyRing;
    ASSERT_TRUE(keyRing.ready());
    ASSERT_TRUE(keyRing.lock());
    // On the heap, so that AddressSanitizer sees any touch of it once it has gone.
    auto main = std::make_unique<MainComponent>();
    keyRing.guard(60000);
    logIn(*main, "anna", "secret");
    ASSERT_TRUE(pumpUntil([&] { return keyRing.promptShown(); }, 30000));
    keyRing.stopGuard();
    main.reset();
    // The store that waited for the answer ends now, with its window long gone.
    ASSERT_TRUE(keyRing.answer("test"));
    EXPECT_TRUE(pumpUntil([] { return fileText(LoginStore::filePath()) == "Username=anna\n"; }, 30000));
    EXPECT_TRUE(flushMessages());
}
