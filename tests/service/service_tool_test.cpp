// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The service program run as a child process against a private service manager and test
// services: command line, listing, and the parcels a call sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "binder_fixture.h"

namespace tavrin_test {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::Eq;
using ::testing::Matcher;
using ::testing::StartsWith;

const HostedService kEcho{"echo", "foo", "tavrin.test.IEcho"};
const HostedService kBlank{"echo", "blank", ""};
const HostedService kBroken{"fail", "broken", "tavrin.test.IBroken"};

// Command line: what goes to each stream and the exit status, for every way of calling.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    bool with_manager;
    Matcher<std::string> out;
    std::string err; // "%0" stands for the program's path
    int status;
};

const CommandCase kCommandCases[] = {
    // clang-format off
    {"NoArguments", {}, true, Eq(std::string(kUsage)), "", 0},
    {"HelpBeforeCommand", {"-h", "list"}, true, Eq(std::string(kUsage)), "", 0},
    {"UnknownOption", {"-x"}, true, Eq(std::string(kUsage)), "%0: invalid option -- 'x'\n", 0},
    {"UnknownCommand", {"frob"}, true, Eq(std::string(kUsage)), "service: Unknown command frob\n", 10},
    {"CheckFound", {"check", "foo", "ignored"}, true, Eq(std::string("Service foo: found\n")), "", 0},
    {"CheckNotFound", {"check", "bar"}, true, Eq(std::string("Service bar: not found\n")), "", 0},
    {"CheckWithoutName", {"check"}, true, Eq(std::string(kUsage)), "service: No service specified for check\n", 10},
    {"CallAlone", {"call"}, true, Eq(std::string(kUsage)), "service: No service specified for call\n", 10},
    {"CallWithoutCode", {"call", "foo"}, true, Eq(std::string(kUsage)), "service: No code specified for call\n", 10},
    {"CallMissingService", {"call", "bar", "1"}, true, Eq(std::string()), "service: Service bar does not exist\n", 10},
    {"CallEmptyDescriptor", {"call", "blank", "1"}, true, Eq(std::string()), "service: Service blank does not exist\n", 10},
    {"CallFailingDescriptor", {"call", "broken", "1"}, true, Eq(std::string()), "service: Service broken does not exist\n", 10},
    {"I32WithoutValue", {"call", "foo", "1", "i32"}, true,
     AllOf(StartsWith("Result: Parcel("), EndsWith(std::string("'\n") + kUsage)),
     "service: no integer supplied for 'i32'\n", 10},
    {"S16WithoutValue", {"call", "foo", "1", "s16"}, true,
     AllOf(StartsWith("Result: Parcel("), EndsWith(std::string("'\n") + kUsage)),
     "service: no string supplied for 's16'\n", 10},
    {"UnknownArgument", {"call", "foo", "1", "i32", "2", "bogus", "i32", "3"}, true,
     AllOf(StartsWith("Result: Parcel("), EndsWith(std::string("'\n") + kUsage)),
     "service: unknown option bogus\n", 10},
    {"NoServiceManager", {"list"}, false, Eq(std::string()), "service: Unable to get default service manager!\n", 20},
    // clang-format on
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceCommandLine : public BinderFixture, public ::testing::WithParamInterface<CommandCase> {};

// Makes sure every form of the command line writes exactly its texts to the right stream
// and ends with its status; catches a wrong stream, a missing or extra usage text, a lost
// newline and reordered arguments.
TEST_P(ServiceCommandLine, WritesTextsAndStatus)
{
    const CommandCase& c = GetParam();
    if (c.with_manager) {
        start_manager();
        start_host({kEcho, kBlank, kBroken});
    }
    ProcessResult r = run_tool(c.args);
    ASSERT_FALSE(r.timed_out);
    std::string err = c.err;
    if (err.rfind("%0", 0) == 0)
        err.replace(0, 2, build_path("system/bin/service"));
    EXPECT_THAT(r.out, c.out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceCommandLine, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Listing: the count line, then one line per service in registration order with its
// descriptor, characters outside 1..127 dropped.
struct ListCase {
    const char* name;
    std::vector<HostedService> services;
    std::string out;
};

const ListCase kListCases[] = {
    // clang-format off
    {"None", {}, "Found 0 services:\n"},
    {"One", {kEcho}, "Found 1 services:\n0\tfoo: [tavrin.test.IEcho]\n"},
    {"TwoInOrder", {{"echo", "zeta", "tavrin.test.IZeta"}, kEcho},
     "Found 2 services:\n0\tzeta: [tavrin.test.IZeta]\n1\tfoo: [tavrin.test.IEcho]\n"},
    // A failed descriptor query and an empty descriptor both show as empty brackets.
    {"NoDescriptor", {kBroken, kBlank}, "Found 2 services:\n0\tbroken: []\n1\tblank: []\n"},
    {"WideCharacters", {{"echo", "caf\xc3\xa9-\xf0\x9f\x98\x80!", "t\xc3\xa9st.\xe2\x82\xac" "IEcho"}},
     "Found 1 services:\n0\tcaf-!: [tst.IEcho]\n"},
    // 127 is the last character kept.
    {"DeleteCharacterKept", {{"echo", "a\x7f" "b", "d\x7f"}}, "Found 1 services:\n0\ta\x7f" "b: [d\x7f]\n"},
    // Names as long as the manager takes them, whole.
    {"LongNames",
     {{"echo", "repeat:1024:a", "tavrin.test.IA"}, {"echo", "repeat:1024:b", "tavrin.test.IB"},
      {"echo", "repeat:1024:c", "tavrin.test.IC"}},
     "Found 3 services:\n0\t" + std::string(1024, 'a') + ": [tavrin.test.IA]\n1\t" + std::string(1024, 'b') +
         ": [tavrin.test.IB]\n2\t" + std::string(1024, 'c') + ": [tavrin.test.IC]\n"},
    // clang-format on
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceList : public BinderFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ServiceList, ShowsServicesWithDescriptors)
{
    start_manager();
    if (!GetParam().services.empty())
        start_host(GetParam().services);
    ProcessResult r = run_tool({"list", "ignored"});
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceList, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected parcel, written here word by word from the platform's encoding rather than
// through the library the tool uses.
class Expected {
public:
    Expected& i32(int32_t v)
    {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v >> 16));
        bytes_.push_back(static_cast<uint8_t>(v >> 24));
        return *this;
    }
    Expected& s16(const std::u16string& s)
    {
        i32(static_cast<int32_t>(s.size()));
        for (char16_t u : s) {
            bytes_.push_back(static_cast<uint8_t>(u));
            bytes_.push_back(static_cast<uint8_t>(u >> 8));
        }
        bytes_.insert(bytes_.end(), {0, 0});
        while (bytes_.size() % 4)
            bytes_.push_back(0);
        return *this;
    }
    Expected& absent() { return i32(-1); }
    Expected& token(const std::u16string& descriptor) { return i32(0).s16(descriptor); }
    // A null local binder: type 's','b','*',0x85, flags, no object, no cookie.
    Expected& null_binder() { return i32(0x73622a85).i32(0x17f).i32(0).i32(0); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

Expected echo_token()
{
    return Expected().token(u"tavrin.test.IEcho");
}

// Reads the parcel bytes back from the tool's result: "Result: Parcel(N bytes)" and lines
// of an offset and up to four little-endian words.
bool parse_result(const std::string& out, std::vector<uint8_t>* bytes)
{
    unsigned size;
    if (sscanf(out.c_str(), "Result: Parcel(%u bytes)", &size) != 1)
        return false;
    bytes->clear();
    size_t line = out.find('\n');
    while (bytes->size() < size && line != std::string::npos) {
        const char* p = out.c_str() + line + 1;
        unsigned offset;
        int used;
        if (sscanf(p, " 0x%x:%n", &offset, &used) != 1 || offset != bytes->size())
            return false;
        p += used;
        for (int w = 0; w < 4 && bytes->size() < size; w++) {
            unsigned word;
            if (sscanf(p, " %8x%n", &word, &used) != 1)
                return false;
            p += used;
            for (int b = 0; b < 4; b++)
                bytes->push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
        line = out.find('\n', line + 1);
    }
    return bytes->size() == size;
}

struct CallCase {
    const char* name;
    std::vector<std::string> args; // after "call foo 1"
    Expected parcel;
    std::string err;
    int status;
};

const CallCase kCallCases[] = {
    // clang-format off
    {"TokenOnly", {}, echo_token(), "", 0},
    {"IntStringNullInOrder", {"i32", "5", "s16", "hi", "null"}, echo_token().i32(5).s16(u"hi").null_binder(), "", 0},
    {"NegativeIntIsNoOption", {"i32", "-5"}, echo_token().i32(-5), "", 0},
    {"NonNumberIsZero", {"i32", "five"}, echo_token().i32(0), "", 0},
    {"WideString", {"s16", "h\xc3\xa9\xf0\x9f\x98\x80"}, echo_token().s16(u"h\u00e9\U0001F600"), "", 0},
    {"IntentValueEndsAtEquals", {"intent", "action=x", "data=a=b"},
     echo_token().s16(u"x").s16(u"a").absent().i32(0).absent().i32(0).i32(-1), "", 0},
    {"IntentFlagsAndComponent", {"intent", "launchFlags=16", "component=c/d", "extra=1"},
     echo_token().absent().absent().absent().i32(16).s16(u"c/d").i32(0).i32(-1), "", 0},
    {"IntentFlagsWithoutValue", {"intent", "launchFlags", "categories=a,b", "type=t"},
     echo_token().absent().absent().s16(u"t").i32(0).absent().i32(0).i32(-1), "", 0},
    {"IntentEndsAtKeylessArgument", {"intent", "action=x", "=", "i32", "5"},
     echo_token().s16(u"x").absent().absent().i32(0).absent().i32(0).i32(-1), "service: unknown option =\n", 10},
    {"MissingIntStillSends", {"i32"}, echo_token(), "service: no integer supplied for 'i32'\n", 10},
    // clang-format on
};

void PrintTo(const CallCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceCall : public BinderFixture, public ::testing::WithParamInterface<CallCase> {};

// Makes sure each argument lands in the data parcel in the platform's encoding and order,
// read back from the echo service's reply; catches wrong lengths, padding, terminators,
// argument order and intent field order.
TEST_P(ServiceCall, SendsEncodedArguments)
{
    const CallCase& c = GetParam();
    start_manager();
    start_host({kEcho});
    std::vector<std::string> args{"call", "foo", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_tool(args);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(parse_result(r.out, &bytes)) << r.out;
    EXPECT_EQ(bytes, c.parcel.bytes());
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) {
        EXPECT_THAT(r.out, EndsWith(std::string("'\n") + kUsage));
    }
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceCall, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

using ServiceTool = BinderFixture;

// Makes sure the code typed is the code the service receives (as atoi reads it); catches a
// tool that sends one fixed code for every call.
TEST_F(ServiceTool, CodeReachesTheService)
{
    start_manager();
    start_host({{"code", "c", "tavrin.test.ICode"}});
    const struct {
        const char* code;
        int32_t received;
    } cases[] = {{"1", 1}, {"77", 77}, {"16777215", 16777215}, {"abc", 0}};
    for (const auto& c : cases) {
        ProcessResult r = run_tool({"call", "c", c.code});
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(parse_result(r.out, &bytes)) << r.out;
        EXPECT_EQ(bytes, Expected().i32(c.received).bytes()) << c.code;
        EXPECT_EQ(r.status, 0) << c.code;
    }
}

// With standard output closed the tool's socket must not take its descriptor: the listing
// would go into the manager's socket and the tool die of a broken pipe.
TEST_F(ServiceTool, ListWithStandardOutputClosed)
{
    start_manager();
    start_host({kEcho});
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >&-", "sh"};
    for (const std::string& word : target_command(build_path("system/bin/service")))
        argv.push_back(word);
    argv.push_back("list");
    ProcessResult r = run(argv, env_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(manager_log().find("malformed"), std::string::npos) << manager_log();
    EXPECT_EQ(run_tool({"list"}).out, "Found 1 services:\n0\tfoo: [tavrin.test.IEcho]\n");
}

// The reply's rendering, line by line: size, offset, words and their characters.
using ServiceResult = BinderFixture;

TEST_F(ServiceResult, ShowsWordsAndCharacters)
{
    start_manager();
    start_host({{"echo", "e", "ab"}});
    ProcessResult r = run_tool({"call", "e", "7", "s16", "hello, world"});
    EXPECT_EQ(r.out,
              "Result: Parcel(48 bytes)\n"
              "  0x00000000: 00000000 00000002 00620061 00000000 '........a.b.....'\n"
              "  0x00000010: 0000000c 00650068 006c006c 002c006f '....h.e.l.l.o.,.'\n"
              "  0x00000020: 00770020 0072006f 0064006c 00000000 ' .w.o.r.l.d.....'\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
} // namespace tavrin_test
