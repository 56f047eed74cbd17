// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Text form of D-Bus arguments and replies.
#include "message_text.h"

#include <stdlib.h>

namespace bus_text {

// Arguments are appended one by one, so on false the ones before the bad one are already in the
// message and the caller has to discard it, as reply_from_text does.
bool append_text_args(DBusMessage* message, const std::vector<std::string>& args)
{
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    for (const std::string& arg : args) {
        // "s:" passes with an empty value, while "s" or "string" is refused here.
        if (arg.size() < 2 || arg[1] != ':')
            return false;
        const std::string value = arg.substr(2);
        const char* text = value.c_str();
        // Stays FALSE for a type letter that no case handles, so such an argument is refused
        // below.
        dbus_bool_t appended = FALSE;
        switch (arg[0]) {
        case 's':
            appended =
                dbus_validate_utf8(text, nullptr) && dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
            break;
        case 'o':
            appended = dbus_validate_path(text, nullptr) &&
                       dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &text);
            break;
        case 'u': {
            dbus_uint32_t number = static_cast<dbus_uint32_t>(strtoul(text, nullptr, 10));
            appended = dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number);
            break;
        }
        }
        if (!appended)
            return false;
    }
    return true;
}

std::vector<std::string> text_args(DBusMessage* message)
{
    std::vector<std::string> out;
    DBusMessageIter iter;
    // False here means the message has no arguments, which gives an empty list.
    if (!dbus_message_iter_init(message, &iter))
        return out;
    do {
        int type = dbus_message_iter_get_arg_type(&iter);
        if (type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH) {
            // Points into the message's own memory: it is copied into the string below and must
            // not be freed.
            const char* text;
            dbus_message_iter_get_basic(&iter, &text);
            out.push_back(std::string(type == DBUS_TYPE_STRING ? "s:" : "o:") + text);
        } else if (type == DBUS_TYPE_UINT32) {
            dbus_uint32_t number;
            dbus_message_iter_get_basic(&iter, &number);
            out.push_back("u:" + std::to_string(number));
        } else {
            // Keeps the position of the argument; append_text_args refuses a "?", so such a list
            // cannot be turned back into a message.
            out.push_back("?");
        }
    } while (dbus_message_iter_next(&iter));
    return out;
}

std::string describe_reply(DBusMessage* reply)
{
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        // Remains in use when the error carries no string as its first argument.
        const char* text = "";
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        return std::string("error ") + dbus_message_get_error_name(reply) + ": " + text;
    }
    std::string out = "return";
    for (const std::string& arg : text_args(reply))
        out += " " + arg;
    return out;
}

std::string describe_error(const DBusError& error)
{
    return std::string("error ") + error.name + ": " + (error.message ? error.message : "");
}

// The caller owns the returned reply and has to unref it.
DBusMessage* reply_from_text(DBusMessage* call, const std::string& text)
{
    std::vector<std::string> words = split_words(text);
    if (words.size() >= 2 && words[0] == "error") {
        if (!dbus_validate_error_name(words[1].c_str(), nullptr))
            return nullptr;
        // The detail is cut from the text itself, not joined from the words, so its spacing
        // survives: for "error a.b no  such" skip is 5 + 1 + 3 = 9 and the detail starts at 10,
        // "no  such".
        size_t skip = words[0].size() + 1 + words[1].size();
        std::string detail = text.size() > skip ? text.substr(skip + 1) : "";
        return dbus_message_new_error(call, words[1].c_str(), detail.c_str());
    }
    if (words.empty() || words[0] != "return")
        return nullptr;
    DBusMessage* reply = dbus_message_new_method_return(call);
    // A reply that was filled only in part is released, not returned.
    if (reply && !append_text_args(reply, std::vector<std::string>(words.begin() + 1, words.end()))) {
        dbus_message_unref(reply);
        return nullptr;
    }
    return reply;
}

// Two spaces in a row give an empty word, which append_text_args refuses: "a  b" becomes "a", "",
// "b". A trailing space adds no word, and an empty text gives none.
std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

} // namespace bus_text
