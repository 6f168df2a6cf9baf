/*
 * Keeps a login in two places: the user name in a small file, the digest in the key ring under
 * that name. Loading starts with the file and asks the key ring only when the file has no Password
 * line of its own; storing goes the other way, key ring first. A file that is absent, too large,
 * malformed or without a valid name counts as no login. Nothing read is cached, so each query
 * opens the file again.
 */
#include "platform/LoginStore.h"

#include "platform/Platform.h"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Values longer than this are not a login of ours.
constexpr size_t maxValueBytes = 255;
// A file larger than this has been tampered with; it is not read.
constexpr off_t maxFileBytes = 4096;

// Storing and searching share this one object, so a digest is looked up by the same schema name
// and user attribute it was filed under.
const SecretSchema& schema()
{
    static const SecretSchema s = {
        "org.pellimore.Login",
        SECRET_SCHEMA_NONE,
        { { "user", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return s;
}

// Takes XDG_CONFIG_HOME, then HOME, then the password database. A variable counts only when it
// holds an absolute path, so the result does not depend on the working directory. Empty when none
// of them gives a folder.
std::string configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
    {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    return home != nullptr ? std::string(home) + "/.config" : std::string();
}

std::string folderPath()
{
    const std::string base = configFolder();
    // An empty base stays empty; appending to it would name a folder at the file system's root.
    return base.empty() ? base : base + "/pellimore";
}

// One "Name=value" line per value; a value never holds a line break or a zero byte.
bool parse(const std::string& text, std::map<std::string, std::string>& values)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Without a final line break, end is the text's size, so start lands one past it and the
        // loop ends.
        start = end + 1;
        if (line.empty())
            continue;
        // The first equals sign divides the line, so a value may hold more of them: "a=b=c" gives
        // the name a and the value b=c. A name that comes twice keeps its last value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos || line.size() - equals - 1 > maxValueBytes)
            return false;
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

bool readFile(const std::string& path, std::string& text)
{
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Checked on the open descriptor rather than the path, so the file measured is the file read.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxFileBytes;
    if (ok)
    {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < text.size())
        {
            const ssize_t n = read(fd, &text[done], text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 bytes means the file shrank after it was measured, which counts as
            // failure. An empty file skips the loop and succeeds with empty text.
            ok = n > 0;
            if (ok)
                done += static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

// Written beside the old file and renamed over it: a reader finds the old file or the new one.
bool writeFile(const std::string& folder, const std::string& path, const std::string& text)
{
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // The mode given to mkdir applies only to a new folder; this narrows one that already existed.
    chmod(folder.c_str(), 0700);
    const std::string temporary = path + ".new";
    // A temporary file left by an interrupted run would make the O_EXCL open below fail.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The bytes must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

bool validUserName(const std::string& name)
{
    // The length of 3 keeps the zero byte in the set, where a plain C string would end before it.
    // A line break in a name would start a second line in the file, to be parsed as another value.
    return !name.empty() && name.size() <= maxValueBytes && name.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// The file's values, when it names a valid user.
bool readValues(std::map<std::string, std::string>& values)
{
    std::string text;
    // On failure values may already hold the lines parsed before the bad one, so callers use it
    // only after true.
    if (LoginStore::filePath().empty() || !readFile(LoginStore::filePath(), text) || !parse(text, values))
        return false;
    const auto name = values.find("Username");
    return name != values.end() && validUserName(name->second);
}

// The digest filed under the user name; never unlocks the key ring (no prompt at start-up).
bool lookupDigest(const std::string& userName, std::string& digest)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr)
    {
        Platform::debugOutput("Stored login: the key ring cannot be reached");
        g_clear_error(&error);
        return false;
    }
    // The table is made without free functions and only borrows its strings; userName has to
    // outlive it, which the blocking search ensures.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(userName.c_str()));
    // Without the flag for all matches at most one item comes back. Without the unlock flag a
    // locked item arrives with no secret, so the lookup ends as not found.
    GList* items = secret_service_search_sync(service, &schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr,
                                              &error);
    g_hash_table_unref(attributes);
    bool found = false;
    if (items != nullptr)
    {
        SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(items->data));
        if (value != nullptr)
        {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            digest.assign(bytes, length);
            found = true;
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
    }
    g_clear_error(&error);
    g_object_unref(service);
    return found;
}

bool storeDigest(const std::string& userName, const std::string& digest)
{
    GError* error = nullptr;
    // The attributes are name and value pairs closed by the last null. An item already filed under
    // the same user is updated, and the call blocks while the key ring prompts.
    const gboolean stored = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, "Pellimore login",
                                                       digest.c_str(), nullptr, &error, "user", userName.c_str(),
                                                       nullptr);
    g_clear_error(&error);
    return stored != FALSE;
}
} // namespace

std::string LoginStore::filePath()
{
    const std::string folder = folderPath();
    return folder.empty() ? folder : folder + "/login";
}

bool LoginStore::isDigest(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool LoginStore::needsKeyRing()
{
    std::map<std::string, std::string> values;
    return readValues(values) && values.count("Password") == 0;
}

bool LoginStore::load(std::string& userName, std::string& digest)
{
    std::map<std::string, std::string> values;
    if (!readValues(values))
        return false;
    const auto name = values.find("Username");
    std::string found;
    const auto clear = values.find("Password");
    // A Password line decides alone: if its value is not a digest, load fails without turning to
    // the key ring.
    if (clear != values.end())
        found = clear->second;
    else if (!lookupDigest(name->second, found))
        return false;
    if (!isDigest(found))
        return false;
    userName = name->second;
    digest = found;
    return true;
}

bool LoginStore::store(const std::string& userName, const std::string& digest)
{
    if (!validUserName(userName) || !isDigest(digest) || filePath().empty())
        return false;
    // The digest first: a file naming a user whose digest the key ring lacks reads as no login,
    // while a digest filed under a name the file does not hold is never paired with another name.
    if (!storeDigest(userName, digest))
    {
        Platform::debugOutput("Stored login: the key ring cannot take the login; it holds for this run only");
        return false;
    }
    // The whole file is replaced, so an earlier Password line disappears and the next load asks
    // the key ring.
    if (!writeFile(folderPath(), filePath(), "Username=" + userName + "\n"))
    {
        Platform::debugOutput("Stored login: the login file cannot be written; the login holds for this run only");
        return false;
    }
    return true;
}
