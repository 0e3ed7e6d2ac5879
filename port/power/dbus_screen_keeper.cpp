// The screensaver inhibition of freedesktop desktops, over a private session-bus connection.
#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "port/power/power_requirement.h"

namespace port {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kObjectPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// Inhibit holds m_mutex while it waits this long for a reply, so other calls on the keeper can be
// held up as well.
constexpr int kReplyTimeoutMs = 2000;

// A D-Bus address value: bytes outside the optionally-escaped set become %XX.
std::string EscapeAddressValue(const std::string& raw)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    // The bytes are unsigned so that c >> 4 stays within 0 to 15 for values above 0x7F. A space
    // (0x20) becomes "%20" and a comma (0x2C) "%2c"; a bare comma would end the value within the
    // address.
    for (const unsigned char c : raw) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '/' ||
                           c == '.' || c == '\\' || c == '*';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Test runs (TOVALU_TEST other than "0") never reach the desktop's bus.
bool IsTestRun()
{
    const char* value = std::getenv("TOVALU_TEST");
    // Unset and empty count as no test run, just like "0".
    return value && *value && std::string(value) != "0";
}

// The login's session bus: the announced address, else the user's bus socket. Never a bus that
// would have to be started.
std::string SessionBusAddress()
{
    if (IsTestRun())
        return {};
    // Returned as it is: the variable already holds a complete D-Bus address, with its escapes.
    if (const char* announced = std::getenv("DBUS_SESSION_BUS_ADDRESS"); announced && *announced)
        return announced;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return {};
    const std::string socketPath = std::string(runtime) + "/bus";
    struct stat info {};
    // Something missing, not a socket or owned by another user gives an empty address, which
    // Connect takes as having no bus.
    if (::stat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return {};
    return "unix:path=" + EscapeAddressValue(socketPath);
}

// Owns one reference to a message and drops it at the end of the scope. Null is allowed, because
// libdbus returns it on failure; copying is barred, since a second unref would drop a reference
// this object does not own.
class DbusMessage {
public:
    explicit DbusMessage(DBusMessage* message) : m_message(message) {}
    ~DbusMessage()
    {
        if (m_message)
            dbus_message_unref(m_message);
    }
    DbusMessage(const DbusMessage&) = delete;
    DbusMessage& operator=(const DbusMessage&) = delete;
    DBusMessage* Get() const { return m_message; }

private:
    DBusMessage* m_message;
};

// Initialises the error before libdbus may write to it and frees its text on every way out of the
// scope.
class ScopedDbusError {
public:
    ScopedDbusError() { dbus_error_init(&m_error); }
    ~ScopedDbusError() { dbus_error_free(&m_error); }
    ScopedDbusError(const ScopedDbusError&) = delete;
    ScopedDbusError& operator=(const ScopedDbusError&) = delete;
    DBusError* Get() { return &m_error; }

private:
    DBusError m_error;
};

// Inhibit, UnInhibit and SimulateUserActivity share one private connection and serialise on
// m_mutex. The connection is opened at the first call that needs it, not in the constructor, so
// building a keeper touches no bus.
class DbusScreenKeeper : public ScreenKeeper {
public:
    explicit DbusScreenKeeper(std::string busAddress) : m_busAddress(std::move(busAddress)) {}

    ~DbusScreenKeeper() override
    {
        // Closing the connection also ends every inhibition made through it.
        if (m_connection) {
            // A private connection must be closed explicitly before its last reference goes.
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
        }
    }

    std::optional<std::uint32_t> Inhibit(const std::string& application,
                                         const std::string& reason) override
    {
        std::lock_guard lock(m_mutex);
        if (!Connect())
            return std::nullopt;
        DbusMessage call(dbus_message_new_method_call(kService, kObjectPath, kInterface, "Inhibit"));
        if (!call.Get())
            return std::nullopt;
        const char* applicationText = application.c_str();
        const char* reasonText = reason.c_str();
        // libdbus expects the address of each char pointer, not the pointer itself, and reads
        // arguments until DBUS_TYPE_INVALID.
        if (!dbus_message_append_args(call.Get(), DBUS_TYPE_STRING, &applicationText,
                                      DBUS_TYPE_STRING, &reasonText, DBUS_TYPE_INVALID))
            return std::nullopt;
        ScopedDbusError error;
        // Blocks the caller. A timeout, a lost connection and an error reply all come back as
        // null, so the caller just learns that nothing is inhibited.
        DbusMessage reply(dbus_connection_send_with_reply_and_block(m_connection, call.Get(),
                                                                    kReplyTimeoutMs, error.Get()));
        if (!reply.Get())
            return std::nullopt;
        dbus_uint32_t cookie = 0;
        // The same error object can be reused, because it is still unset after a successful reply.
        // An answer that does not begin with a UINT32 counts as a failure.
        if (!dbus_message_get_args(reply.Get(), error.Get(), DBUS_TYPE_UINT32, &cookie,
                                   DBUS_TYPE_INVALID))
            return std::nullopt;
        return cookie;
    }

    void UnInhibit(std::uint32_t cookie) override
    {
        std::lock_guard lock(m_mutex);
        // Does not connect: a cookie comes from an earlier Inhibit on this connection, so without
        // one there is nothing to release.
        if (!m_connection)
            return;
        DbusMessage call(dbus_message_new_method_call(kService, kObjectPath, kInterface, "UnInhibit"));
        if (!call.Get())
            return;
        dbus_uint32_t value = cookie;
        if (!dbus_message_append_args(call.Get(), DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID))
            return;
        // No reply is read, so none should queue up on the connection.
        dbus_message_set_no_reply(call.Get(), TRUE);
        // Sending only queues the message; the flush writes it out now, as no main loop here would
        // do it later.
        if (dbus_connection_send(m_connection, call.Get(), nullptr))
            dbus_connection_flush(m_connection);
    }

    void SimulateUserActivity() override
    {
        std::lock_guard lock(m_mutex);
        if (!Connect())
            return;
        DbusMessage call(dbus_message_new_method_call(kService, kObjectPath, kInterface, "SimulateUserActivity"));
        if (!call.Get())
            return;
        // Nothing waits for an answer: a desktop without the call ignores it.
        dbus_message_set_no_reply(call.Get(), TRUE);
        if (dbus_connection_send(m_connection, call.Get(), nullptr))
            dbus_connection_flush(m_connection);
    }

private:
    bool Connect()
    {
        // Once made, a connection is never replaced: after a disconnect the pointer stays set and
        // this reports false.
        if (m_connection)
            return dbus_connection_get_is_connected(m_connection);
        if (m_connectTried)
            return false;
        // Set before the attempt, so a failure at any later step is final for this object and
        // later calls return at once.
        m_connectTried = true;
        // An address given to the constructor bypasses SessionBusAddress and with it the test-run
        // check.
        const std::string address = m_busAddress.empty() ? SessionBusAddress() : m_busAddress;
        if (address.empty())
            return false;
        dbus_threads_init_default();
        ScopedDbusError error;
        // Private, so that closing it in the destructor cannot cut off other libdbus users in the
        // process.
        DBusConnection* connection = dbus_connection_open_private(address.c_str(), error.Get());
        if (!connection)
            return false;
        // With this setting on, libdbus would end the whole process when the bus goes away.
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        // The bus accepts other messages only after this registration. m_connection is assigned
        // after it succeeds, so the other methods see either null or a registered connection.
        if (!dbus_bus_register(connection, error.Get())) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            return false;
        }
        m_connection = connection;
        return true;
    }

    std::mutex m_mutex;
    const std::string m_busAddress;
    DBusConnection* m_connection = nullptr;
    bool m_connectTried = false;
};

}  // namespace

std::unique_ptr<ScreenKeeper> MakeDbusScreenKeeper(std::string busAddress)
{
    return std::make_unique<DbusScreenKeeper>(std::move(busAddress));
}

}  // namespace port
