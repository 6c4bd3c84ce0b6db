// The gateway's command line and its password file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tools/gateway/lib/Credentials.h"
#include "tools/gateway/lib/GatewayArgs.h"

namespace {

using gateway::GatewayArgs;
using gateway::ParseGatewayArgs;

// Gives the dotted text of an IPv4 address, so that a failed comparison prints readable addresses.
// INET_ADDRSTRLEN has room for the longest one and its NUL; if inet_ntop failed, the result would
// be empty.
std::string Address(in_addr address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

TEST(GatewayArgs, DefaultsAndEveryOption) {
    std::string error;
    const auto plain = ParseGatewayArgs({"relay.local"}, error);
    // An ASSERT rather than an EXPECT: it leaves the test when parsing failed, before the lines
    // below dereference an empty result.
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->host, "relay.local");
    EXPECT_EQ(plain->port, 1000);
    EXPECT_EQ(plain->http.port, 8080);
    // With neither an address in --http nor a --listen, the server binds to every interface.
    EXPECT_EQ(Address(plain->AddressFor(plain->http)), "0.0.0.0");
    EXPECT_FALSE(plain->rtsp);
    EXPECT_EQ(plain->maxClients, 64);

    // --http brings an address and a port while --rtsp brings a port alone, so one call covers
    // both ways AddressFor picks an address. The options come before the two positional arguments,
    // host and then port.
    const auto all = ParseGatewayArgs(
        {"--http", "127.0.0.1:9000", "--rtsp", "8554", "--listen", "10.0.0.5", "--password-file",
         "/etc/pw", "--max-clients", "5", "--quality", "70", "10.0.0.1", "1234"},
        error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->port, 1234);
    EXPECT_EQ(all->http.port, 9000);
    EXPECT_EQ(Address(all->AddressFor(all->http)), "127.0.0.1") << "its own address first";
    ASSERT_TRUE(all->rtsp);
    EXPECT_EQ(all->rtsp->port, 8554);
    EXPECT_EQ(Address(all->AddressFor(*all->rtsp)), "10.0.0.5") << "else --listen's";
    EXPECT_EQ(all->passwordFile, "/etc/pw");
    EXPECT_EQ(all->maxClients, 5);
    EXPECT_EQ(all->quality, 70);
}

TEST(GatewayArgs, RefusesWhatItCannotUse) {
    // Several rows sit just past a limit: ports 0 and 65536 surround the valid 1 to 65535, and
    // quality 101 is one too many. Others give a host name or an IPv6 address where a numeric IPv4
    // address is needed, or leave out the host.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"a", "b", "c"},
        {"host", "0"},
        {"host", "65536"},
        {"--http", "host:80", "h"},
        {"--http", "127.0.0.1:70000", "h"},
        {"--http", "", "h"},
        {"--rtsp", "-1", "h"},
        {"--listen", "::1", "h"},
        {"--max-clients", "0", "h"},
        {"--quality", "101", "h"},
        {"--password-file"},
        {"--frobnicate", "h"},
    };
    for (const auto& args : bad) {
        // Made anew for each row, so a message left by an earlier row cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(ParseGatewayArgs(args, error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Credentials, FileForms) {
    struct Case {
        std::string content;
        bool ok;
        std::string user;
        std::string password;
    };
    // Only the first line counts, without its CR or LF. A line with no colon is all password and
    // gets the default user; an empty user or password is refused.
    const Case cases[] = {
        {"alice:open sesame\n", true, "alice", "open sesame"},
        {"just-a-password\r\nsecond line\n", true, gateway::kDefaultUser, "just-a-password"},
        {"bob:pa:ss", true, "bob", "pa:ss"},  // only the first colon separates
        {"", false, "", ""},
        {"\n", false, "", ""},
        {"alice:\n", false, "", ""},
        {":secret\n", false, "", ""},
    };
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("velunor-gateway-credentials-" + std::to_string(getpid()));
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before it is read back. Binary mode keeps the CR LF bytes as written.
        std::ofstream(path, std::ios::binary) << c.content;
        std::string error;
        const auto credentials = gateway::ReadCredentials(path.string(), error);
        EXPECT_EQ(credentials.has_value(), c.ok) << c.content;
        if (credentials) {
            EXPECT_EQ(credentials->user, c.user);
            EXPECT_EQ(credentials->password, c.password);
        } else {
            // Searching for an empty string always succeeds at position 0, so the empty file's row
            // looks for a control character instead.
            EXPECT_EQ(error.find(c.content.empty() ? "\x01" : c.content), std::string::npos)
                << "the message never holds the file's content";
        }
    }
    // The same path now names no file, which makes the next read fail at opening.
    std::filesystem::remove(path);
    std::string error;
    EXPECT_FALSE(gateway::ReadCredentials(path.string(), error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(Credentials, MatchesOnlyTheWholeUserAndPassword) {
    const gateway::Credentials c{"alice", "secret"};
    EXPECT_TRUE(c.Matches("alice", "secret"));
    // Each pair is a near miss. The last password is 7 bytes long with a NUL at its end: a
    // comparison that stopped at the NUL would take it for "secret".
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"alice", "secreT"},
                                                          {"alice", "secret "},
                                                          {"alice", "secre"},
                                                          {"alice", ""},
                                                          {"", "secret"},
                                                          {"alicE", "secret"},
                                                          {"alice", std::string("secret\0", 7)}}) {
        EXPECT_FALSE(c.Matches(user, password)) << user << ":" << password;
    }
    // Equal lengths of zero match; an empty string on either side alone must not pass as a prefix
    // of the other.
    EXPECT_TRUE(gateway::ConstantTimeEqual("", ""));
    EXPECT_FALSE(gateway::ConstantTimeEqual("a", ""));
    EXPECT_FALSE(gateway::ConstantTimeEqual("", "a"));
}

}  // namespace
