// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// service: lists the binder services, checks one, or calls one with a parcel built from the
// command line and prints the reply.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/TextOutput.h>

using namespace android;

namespace {

// Runs one command against the service manager and turns its outcome into the exit status. main()
// handles the options and the command word, then check(), list() or call() does the work. They
// share getopt's global optind as a cursor over argv, so the order in which it is advanced decides
// which argument is read as what, and the order of values in the parcel. A handler that finds its
// arguments wrong sets wantsUsage, and main() prints the usage text after the handler has
// returned.
constexpr int kStatusUsage = 10;
constexpr int kStatusNoServiceManager = 20;

// A null text is written as the single integer -1 in the place of a string's length, so the
// receiver can tell a missing string from an empty one.
void writeString16OrNull(Parcel& parcel, const char* text)
{
    if (text)
        parcel.writeString16(String16(text));
    else
        parcel.writeInt32(-1);
}

// Units outside 1 to 127 are dropped, not replaced, so the result can be shorter than the input:
// 'a', 0xE9, 'b' becomes "ab".
String8 narrowToAscii(const String16& text)
{
    String8 narrow;
    const char16_t* units = text.string();
    for (size_t i = 0; i < text.size(); i++)
        if (units[i] >= 1 && units[i] <= 127)
            narrow.append(static_cast<char>(units[i]));
    return narrow;
}

// Asks the binder itself for its interface name. A null binder and a failed transaction both give
// an empty string, so a checkService() result can be passed in untested: list() then prints "[]"
// and call() refuses the service.
String16 queryInterfaceDescriptor(const sp<IBinder>& binder)
{
    if (!binder)
        return String16();
    Parcel data, reply;
    if (binder->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0) != 0)
        return String16();
    return reply.readString16();
}

void printUsage()
{
    aout << "Usage: service [-h|-?]\n"
            "       service list\n"
            "       service check SERVICE\n"
            "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
            "Options:\n"
            "   i32: Write the integer INT into the send parcel.\n"
            "   s16: Write the UTF-16 string STR into the send parcel.\n";
}

// Reads key=value fields from the cursor on, up to the first argument without a key, and
// appends the intent they describe.
void writeIntent(int argc, char* argv[], Parcel& data)
{
    // A field that is not given stays null and goes into the parcel as -1.
    const char* action = nullptr;
    const char* uri = nullptr;
    const char* type = nullptr;
    const char* component = nullptr;
    int launchFlags = 0;
    for (; optind < argc; optind++) {
        char* context = nullptr;
        // strtok_r() cuts the argument in place. The key is null for an argument that is empty or
        // made of "=" alone; the loop then stops with optind still on it, and writeArguments()
        // goes on from there.
        char* key = strtok_r(argv[optind], "=", &context);
        if (!key)
            break;
        // Null when nothing follows the "=", so "action=" has the same effect as leaving action
        // out.
        char* value = strtok_r(nullptr, "=", &context);
        if (strcmp(key, "action") == 0)
            action = value;
        else if (strcmp(key, "data") == 0)
            uri = value;
        else if (strcmp(key, "type") == 0)
            type = value;
        else if (strcmp(key, "component") == 0)
            component = value;
        else if (strcmp(key, "launchFlags") == 0)
            launchFlags = value ? atoi(value) : 0;
        // "categories" is accepted, but the intent carries no categories; other keys are ignored.
    }
    // The receiver reads these values by position, so this order is fixed, whatever the order of
    // the fields on the command line.
    writeString16OrNull(data, action);
    writeString16OrNull(data, uri);
    writeString16OrNull(data, type);
    data.writeInt32(launchFlags);
    writeString16OrNull(data, component);
    data.writeInt32(0);
    data.writeInt32(-1);
}

// Appends the call arguments from the cursor on; false after an argument error.
bool writeArguments(int argc, char* argv[], Parcel& data)
{
    // Each pass takes a type word and then whatever belongs to it, so optind stands on the next
    // type word when the loop comes round. Values written before an error stay in the parcel.
    while (optind < argc) {
        const char* argument = argv[optind++];
        if (strcmp(argument, "i32") == 0) {
            // The type word may be the last argument, so the cursor is tested again before the
            // value is read.
            if (optind >= argc) {
                aerr << "service: no integer supplied for 'i32'" << endl;
                return false;
            }
            // atoi() gives 0 for text that does not start with a number, so "i32 abc" writes 0.
            data.writeInt32(atoi(argv[optind++]));
        } else if (strcmp(argument, "s16") == 0) {
            if (optind >= argc) {
                aerr << "service: no string supplied for 's16'" << endl;
                return false;
            }
            data.writeString16(String16(argv[optind++]));
        } else if (strcmp(argument, "null") == 0) {
            data.writeStrongBinder(nullptr);
        } else if (strcmp(argument, "intent") == 0) {
            // Advances optind itself; the loop resumes at the argument where it stopped.
            writeIntent(argc, argv, data);
        } else {
            aerr << "service: unknown option " << argument << endl;
            return false;
        }
    }
    return true;
}

// A service that is not found is an answer and not an error: the status is 0 either way, and
// kStatusUsage means that no name was given.
int check(const sp<IServiceManager>& sm, int argc, char* argv[], bool* wantsUsage)
{
    if (optind >= argc) {
        aerr << "service: No service specified for check" << endl;
        *wantsUsage = true;
        return kStatusUsage;
    }
    sp<IBinder> service = sm->checkService(String16(argv[optind]));
    aout << "Service " << argv[optind] << (service ? ": found" : ": not found") << endl;
    return 0;
}

int list(const sp<IServiceManager>& sm)
{
    std::vector<String16> services = sm->listServices();
    aout << "Found " << static_cast<unsigned long>(services.size()) << " services:" << endl;
    for (size_t i = 0; i < services.size(); i++) {
        // Each name is looked up on its own, so a service that went away after the listing still
        // gets its line, with an empty descriptor.
        String16 descriptor = queryInterfaceDescriptor(sm->checkService(services[i]));
        aout << static_cast<unsigned long>(i) << "\t" << narrowToAscii(services[i]) << ": ["
             << narrowToAscii(descriptor) << "]" << endl;
    }
    return 0;
}

int call(const sp<IServiceManager>& sm, int argc, char* argv[], bool* wantsUsage)
{
    // Both the name and the code must be there. For "service call foo" argc is 3 and optind is 2,
    // so the name exists but optind + 1 reaches argc, and the missing code is reported.
    if (optind >= argc || optind + 1 >= argc) {
        aerr << (optind >= argc ? "service: No service specified for call" : "service: No code specified for call")
             << endl;
        *wantsUsage = true;
        return kStatusUsage;
    }
    const char* name = argv[optind++];
    sp<IBinder> service = sm->checkService(String16(name));
    String16 descriptor = queryInterfaceDescriptor(service);
    int code = atoi(argv[optind++]);
    // A service that is registered but gives no descriptor is treated like a missing one, since
    // the token below cannot be built without it.
    if (!service || descriptor.size() == 0) {
        aerr << "service: Service " << name << " does not exist" << endl;
        return kStatusUsage;
    }
    Parcel data, reply;
    // The token has to come before the arguments, because a binder service checks it at the start
    // of the parcel before it reads anything else.
    data.writeInterfaceToken(descriptor);
    int status = 0;
    if (!writeArguments(argc, argv, data)) {
        *wantsUsage = true;
        status = kStatusUsage;
    }
    // A failed transaction is not reported: the reply shows what came back.
    service->transact(static_cast<uint32_t>(code), data, &reply, 0);
    aout << "Result: ";
    reply.print(aout, 0);
    aout << endl;
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    sp<IServiceManager> sm = defaultServiceManager();
    fflush(stdout);
    if (!sm) {
        aerr << "service: Unable to get default service manager!" << endl;
        return kStatusNoServiceManager;
    }

    // "+": stop at the first non-option and reorder nothing, so a negative INT stays an argument.
    bool wantsUsage = false;
    // getopt() returns '?' for an option it does not know as well as for -?, so both lead to the
    // usage text, with status 0.
    while (getopt(argc, argv, "+h?") != -1)
        wantsUsage = true;

    int result = 0;
    if (!wantsUsage && optind < argc) {
        // Leaves optind on the command's own first argument, where the handlers expect it.
        const char* command = argv[optind++];
        if (strcmp(command, "check") == 0) {
            result = check(sm, argc, argv, &wantsUsage);
        } else if (strcmp(command, "list") == 0) {
            result = list(sm);
        } else if (strcmp(command, "call") == 0) {
            result = call(sm, argc, argv, &wantsUsage);
        } else {
            aerr << "service: Unknown command " << command << endl;
            wantsUsage = true;
            result = kStatusUsage;
        }
    } else {
        wantsUsage = true;
    }

    if (wantsUsage)
        printUsage();
    sm.reset();
    return result;
}
