// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The agent's test bench: private bus, test connection, stand-in daemon.
#include "agent_harness.h"

#include "message_text.h"
#include "monotonic_clock.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tavrin_test {

namespace {

constexpr char kStandinControlPath[] = "/org/tamsel/test";
constexpr char kStandinControlInterface[] = "org.tamsel.Test";
// These three begin with a slash because they are appended straight to the temporary folder's
// path, which has none at its end.
constexpr char kSocketFile[] = "/system_bus_socket";
constexpr char kConfigFile[] = "/bus.conf";
constexpr char kOutputFile[] = "/bus.log";

// The rest of the line that follows `prefix` in `text`, or "".
std::string line_after(const std::string& text, const std::string& prefix)
{
    // The first match of `prefix` counts. With "owner :1.5\n" and the prefix "owner ", `at`
    // becomes 6, the newline is at 10, and the 4 characters ":1.5" come back. Without a newline
    // the count is huge and substr stops at the end of the text.
    size_t at = text.find(prefix);
    if (at == std::string::npos)
        return "";
    at += prefix.size();
    return text.substr(at, text.find('\n', at) - at);
}

// A file that cannot be opened reads as empty text, with no error.
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Each search starts again from the beginning, so `from` must not be empty and `to` must not
    // contain it, or the loop would never end.
    for (size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// The daemon is ended before its files go. rmdir removes only an empty folder, so any further file
// put there has to join this list. One that was never made, such as the configuration under the
// permissive policy, just fails to unlink.
TestBus::~TestBus()
{
    stop();
    if (!dir_.empty()) {
        for (const char* file : {kSocketFile, kConfigFile, kOutputFile})
            unlink((dir_ + file).c_str());
        rmdir(dir_.c_str());
    }
}

// The permissive configuration as it is; the system one made for the user the tests run as,
// who stands for the daemon's user.
std::string TestBus::config_file(Policy policy)
{
    // This file is used where it lies in the source tree, while the system one is written into
    // dir_, which start() must have made by then. An empty result means that the user has no name
    // to put in.
    if (policy == Policy::Permissive)
        return source_path("tests/agent/system-bus.conf");
    const passwd* user = getpwuid(geteuid());
    if (!user)
        return "";
    std::string path = dir_ + kConfigFile;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(path) << replaced(file_text(source_path("tests/agent/system-policy-bus.conf.in")), "@DAEMON_USER@",
                                    user->pw_name);
    return path;
}

std::string TestBus::output() const
{
    return file_text(dir_ + kOutputFile);
}

bool TestBus::start(std::string* problem, Policy policy)
{
    char dir[] = "/tmp/tavrin-agent-XXXXXX";
    if (!mkdtemp(dir)) {
        *problem = "cannot make a temporary folder";
        return false;
    }
    // Set before anything else can fail, so that the destructor clears the folder away after a
    // failed start too.
    dir_ = dir;
    std::string address = "unix:path=" + dir_ + kSocketFile;
    std::string config = config_file(policy);
    if (config.empty()) {
        *problem = "no user name for the bus policy";
        return false;
    }
    // The daemon is the host's own program, never run under the target's emulator. Only its
    // address comes through the pipe (descriptor 3); the rest of what it writes goes to a file.
    const char daemon[] = "/usr/bin/dbus-daemon";
    if (access(daemon, X_OK) != 0) {
        *problem = "no /usr/bin/dbus-daemon";
        return false;
    }
    // The order of the redirections matters: descriptor 3 first takes over the pipe, and only then
    // do standard output and standard error move to the file. With `exec` and --nofork the daemon
    // keeps the shell's process id, so the signal from stop() reaches the daemon itself.
    std::string command = std::string("exec ") + daemon + " --config-file='" + config + "' --address='" + address +
                          "' --nofork --print-address=3 3>&1 >'" + dir_ + kOutputFile + "' 2>&1";
    if (!daemon_.start({"/bin/sh", "-c", command}) || !daemon_.wait_for_output("\n", kStartTimeout)) {
        *problem = "dbus-daemon did not start: " + output();
        return false;
    }
    // The printed line only shows that the bus is up; the address kept is the one asked for on the
    // command line.
    address_ = address;
    return true;
}

// Without a child process there is nothing to do, which lets the destructor call this after a
// failed start.
void TestBus::stop(int sig)
{
    if (daemon_.pid() <= 0)
        return;
    daemon_.send_signal(sig);
    daemon_.wait(kCallTimeout);
}

BusClient::~BusClient()
{
    if (connection_) {
        // libdbus wants a private connection closed before its last reference is dropped.
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
}

bool BusClient::connect(const std::string& address)
{
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared within the process, so each client gets a unique name of
    // its own and counts as a separate peer on the bus.
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (!connection_) {
        dbus_error_free(&error);
        return false;
    }
    // The tests take the bus down on purpose; that must not end the test program.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    // Registering says hello to the bus, which must come before any other message and brings the
    // unique name. When it fails, the connection stays in place for the destructor to close.
    bool registered = dbus_bus_register(connection_, &error);
    dbus_error_free(&error);
    return registered;
}

std::string BusClient::unique_name() const
{
    const char* name = dbus_bus_get_unique_name(connection_);
    return name ? name : "";
}

// Takes over the caller's reference to `call`. An error reply and a timeout both arrive as a null
// reply with `error` filled in, so both end up as error text.
std::string BusClient::wait_for_reply(DBusMessage* call)
{
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, kCallTimeout, &error);
    dbus_message_unref(call);
    if (!reply) {
        std::string text = bus_text::describe_error(error);
        dbus_error_free(&error);
        return text;
    }
    std::string text = bus_text::describe_reply(reply);
    dbus_message_unref(reply);
    return text;
}

namespace {

// A method call with the given arguments in text form; null when they do not make one.
DBusMessage* new_call(const std::string& destination, const std::string& path, const std::string& interface,
                      const std::string& member, const std::vector<std::string>& args)
{
    DBusMessage* message =
        dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), member.c_str());
    if (message && !bus_text::append_text_args(message, args)) {
        dbus_message_unref(message);
        return nullptr;
    }
    return message;
}

} // namespace

std::string BusClient::call(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& member, const std::vector<std::string>& args)
{
    DBusMessage* message = new_call(destination, path, interface, member, args);
    // This text begins with neither "return" nor "error", so it cannot pass for an answer that
    // came over the bus.
    if (!message)
        return "malformed call";
    return wait_for_reply(message);
}

std::string BusClient::call_with_list(const std::string& destination, const std::string& path,
                                      const std::string& interface, const std::string& member,
                                      const std::vector<std::string>& args, const std::vector<std::string>& list)
{
    DBusMessage* message = new_call(destination, path, interface, member, args);
    if (!message)
        return "malformed call";
    DBusMessageIter iter, array;
    // Appending starts behind the arguments already there, which makes the array the last one. An
    // empty list still adds an empty array, so the signature stays the same.
    dbus_message_iter_init_append(message, &iter);
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
    for (const std::string& item : list) {
        const char* text = item.c_str();
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &text);
    }
    dbus_message_iter_close_container(&iter, &array);
    return wait_for_reply(message);
}

bool BusClient::send_signal(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& member, const std::vector<std::string>& args)
{
    DBusMessage* message = dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str());
    if (!message)
        return false;
    // With a destination the bus delivers the signal to that connection even if no match rule
    // there asks for it. The result tells only that the message was queued, not that it arrived.
    bool sent = dbus_message_set_destination(message, destination.c_str()) &&
                bus_text::append_text_args(message, args) && dbus_connection_send(connection_, message, nullptr);
    dbus_message_unref(message);
    // Nothing waits for an answer here, so the queued message has to be pushed out explicitly.
    dbus_connection_flush(connection_);
    return sent;
}

bool BusClient::send_reply_to(const std::string& destination, dbus_uint32_t serial,
                              const std::vector<std::string>& args, const char* error)
{
    // The message is built from its bare type because there is no received call to reply to. The
    // receiver pairs it with its waiting call by the reply serial, which must not be zero.
    DBusMessage* reply = dbus_message_new(error ? DBUS_MESSAGE_TYPE_ERROR : DBUS_MESSAGE_TYPE_METHOD_RETURN);
    if (!reply)
        return false;
    bool sent = (!error || dbus_message_set_error_name(reply, error)) &&
                dbus_message_set_destination(reply, destination.c_str()) &&
                dbus_message_set_reply_serial(reply, serial) && bus_text::append_text_args(reply, args) &&
                dbus_connection_send(connection_, reply, nullptr);
    dbus_message_unref(reply);
    dbus_connection_flush(connection_);
    return sent;
}

std::vector<std::string> BusClient::match_rules(const std::string& name)
{
    DBusMessage* call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                     "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules");
    DBusMessage* reply =
        call ? dbus_connection_send_with_reply_and_block(connection_, call, kCallTimeout, nullptr) : nullptr;
    if (call)
        dbus_message_unref(call);
    std::vector<std::string> rules;
    // An empty list can also mean that the bus does not offer this debug interface.
    if (!reply)
        return rules;
    // a{sas}: each connection's unique name with its rules.
    DBusMessageIter iter, dict;
    dbus_message_iter_init(reply, &iter);
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY)
        for (dbus_message_iter_recurse(&iter, &dict); dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&dict)) {
            DBusMessageIter entry, list;
            const char* owner;
            dbus_message_iter_recurse(&dict, &entry);
            dbus_message_iter_get_basic(&entry, &owner);
            // The entry holds the name first and the rules second; the step to the second is taken
            // only for the connection asked about.
            if (name != owner || !dbus_message_iter_next(&entry))
                continue;
            for (dbus_message_iter_recurse(&entry, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING;
                 dbus_message_iter_next(&list)) {
                const char* rule;
                dbus_message_iter_get_basic(&list, &rule);
                // `rule` points into the reply, so it is copied before the reply is released.
                rules.push_back(rule);
            }
        }
    dbus_message_unref(reply);
    return rules;
}

bool Standin::start(const TestBus& bus, BusClient* control, bool queued)
{
    control_ = control;
    ProcessOptions options;
    options.set_env.push_back(bus.environment());
    if (!child_.start(target_command(build_path("tools/bluetooth-daemon")), options))
        return false;
    // The stand-in's first line is the one awaited; it ends with its unique name.
    const std::string prefix = queued ? "queued " : "owner ";
    // Both waits are needed: the prefix can arrive ahead of the rest of its line, and the name
    // would then be cut short.
    if (!child_.wait_for_output(prefix, kStartTimeout) || !child_.wait_for_output("\n", kStartTimeout))
        return false;
    unique_name_ = line_after(child_.out(), prefix);
    return true;
}

std::string Standin::control(const std::string& member, const std::vector<std::string>& args)
{
    return control_->call(unique_name_, kStandinControlPath, kStandinControlInterface, member, args);
}

void Standin::set_reply(const std::string& member, const std::string& reply)
{
    control("SetReply", {"s:" + member, "s:" + reply});
}

std::vector<std::string> Standin::calls()
{
    std::vector<std::string> out;
    std::string text = returned_string(control("Calls"));
    size_t start = 0;
    // Each record has to end with a newline: "a\nb\n" gives "a" and "b", and anything after the
    // last newline is dropped.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

bool Standin::wait_for_call(const std::string& prefix, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    // The record is read at least once, even with a timeout of 0, and a matching call made before
    // this wait counts too.
    do {
        for (const std::string& call : calls())
            if (call.compare(0, prefix.size(), prefix) == 0)
                return true;
        usleep(10000);
    } while (now_ms() < deadline);
    return false;
}

std::string Standin::agent_name()
{
    return returned_string(control("Agent"));
}

void Standin::set_agent(const std::string& name, const std::string& path)
{
    control("SetAgent", {"s:" + name, "s:" + path});
}

std::string Standin::call_agent(const std::string& member, const std::vector<std::string>& args,
                                const std::string& interface)
{
    return returned_string(control_->call_with_list(unique_name_, kStandinControlPath, kStandinControlInterface,
                                                    "CallAgent", {"s:" + interface, "s:" + member}, args));
}

void Standin::send_to_agent(const std::string& member)
{
    control("SendToAgent", {"s:" + member});
}

void Standin::release_name()
{
    control("ReleaseName");
}

std::string returned_string(const std::string& reply)
{
    const std::string prefix = "return s:";
    // Any other reply, such as an error or a plain "return", is passed on whole, so a failed
    // expectation shows it.
    return reply.compare(0, prefix.size(), prefix) == 0 ? reply.substr(prefix.size()) : reply;
}

} // namespace tavrin_test
