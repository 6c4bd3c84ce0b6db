// The gateway's command line and its password file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tools/gateway/lib/CheckBudget.h"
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
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->host, "relay.local");
    EXPECT_EQ(plain->port, 1000);
    EXPECT_EQ(plain->http.port, 8080);
    EXPECT_EQ(Address(plain->AddressFor(plain->http)), "0.0.0.0");
    EXPECT_FALSE(plain->rtsp);
    EXPECT_EQ(plain->maxClients, 64);
    EXPECT_EQ(plain->requestTimeout, 5);

    const auto all =
        ParseGatewayArgs({"--http", "127.0.0.1:9000", "--rtsp", "8554", "--listen", "10.0.0.5",
                          "--password-file", "/etc/pw", "--max-clients", "5", "--request-timeout",
                          "30", "--quality", "70", "10.0.0.1", "1234"},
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
    EXPECT_EQ(all->requestTimeout, 30);
}

TEST(GatewayArgs, RefusesWhatItCannotUse) {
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
        {"--request-timeout", "0", "h"},
        {"--request-timeout", "601", "h"},
        {"--request-timeout", "5s", "h"},
        {"--password-file"},
        {"--frobnicate", "h"},
        {"--stun", "stun.example:3478", "h"},
        {"--stun", "stun://", "h"},
        {"--stun", "stun://host:0", "h"},
        {"--stun", "turn://u:p@host", "h"},
        {"--turn", "turn://host:3478", "h"},
        {"--turn", "turn://:p@host", "h"},
        {"--turn", "stun://host", "h"},
        {"--webrtc-ports", "20000", "h"},
        {"--webrtc-ports", "20100-20000", "h"},
        {"--webrtc-ports", "80-90", "h"},
        {"--webrtc-ports", "60000-70000", "h"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(ParseGatewayArgs(args, error)) << ::testing::PrintToString(args);
        EXPECT_FALSE(error.empty());
    }
}

TEST(GatewayArgs, WebRtcOptions) {
    std::string error;
    const auto plain = ParseGatewayArgs({"h"}, error);
    ASSERT_TRUE(plain) << error;
    EXPECT_EQ(plain->stun, "") << "no STUN server unless given: the LAN needs none";
    EXPECT_EQ(plain->turn, "");
    EXPECT_EQ(plain->webrtcMinPort, 0);
    EXPECT_EQ(plain->webrtcMaxPort, 0);
    const auto all = ParseGatewayArgs(
        {"--stun", "stun://stun.example:3478", "--turn", "turns://user:pass@turn.example:5349",
         "--webrtc-ports", "20000-20099", "h"},
        error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->stun, "stun://stun.example:3478");
    EXPECT_EQ(all->turn, "turns://user:pass@turn.example:5349");
    EXPECT_EQ(all->webrtcMinPort, 20000);
    EXPECT_EQ(all->webrtcMaxPort, 20099);
    EXPECT_TRUE(ParseGatewayArgs(
        {"--stun", "stun://10.0.0.1", "--turn", "turn://u:p@10.0.0.2", "h"}, error))
        << "the port may be left out: " << error;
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

TEST(GatewayArgs, TlsFilesGoTogetherAndHashPasswordStandsAlone) {
    std::string error;
    const auto tls =
        ParseGatewayArgs({"--tls-cert", "/c.pem", "--tls-key", "/k.pem", "relay.local"}, error);
    ASSERT_TRUE(tls) << error;
    EXPECT_EQ(tls->tlsCert, "/c.pem");
    EXPECT_EQ(tls->tlsKey, "/k.pem");
    EXPECT_FALSE(tls->hashPasswordUser);

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> user;  // none: refused
    };
    const Case cases[] = {
        {{"--hash-password"}, gateway::kDefaultUser},
        {{"--hash-password", "watcher"}, "watcher"},
        {{"--hash-password", "a", "b"}, std::nullopt},
        {{"--hash-password", "wat:cher"}, std::nullopt},
        {{"--hash-password", "--http"}, std::nullopt},
        {{"--hash-password", "new\nline"}, std::nullopt},
        {{"--tls-cert", "/c.pem", "relay.local"}, std::nullopt},
        {{"--tls-key", "/k.pem", "relay.local"}, std::nullopt},
        {{"--tls-cert"}, std::nullopt},
    };
    for (const Case& c : cases) {
        error.clear();
        const auto parsed = ParseGatewayArgs(c.args, error);
        ASSERT_EQ(parsed.has_value(), c.user.has_value()) << ::testing::PrintToString(c.args);
        if (parsed) {
            EXPECT_EQ(parsed->hashPasswordUser, c.user);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// A password file that holds a hash: what --hash-password makes is taken,
// a hash that cannot be checked is refused at start rather than refusing
// every client later.
TEST(Credentials, HashedFileForms) {
    std::string error;
    const auto hash = gateway::HashPassword("open sesame", error, 1);
    ASSERT_TRUE(hash) << error;
    EXPECT_EQ(hash->rfind("$y$", 0), 0U) << *hash;

    struct Case {
        std::string content;
        bool ok;
    };
    const Case cases[] = {
        {"alice:" + *hash + "\n", true},
        {*hash + "\n", true},                                          // the user velunor
        {"alice:" + hash->substr(0, hash->size() - 1) + "\n", false},  // cut short
        {"alice:" + hash->substr(0, hash->rfind('$')) + "\n", false},  // the salt alone
        {"alice:$nosuchmethod$abc$def\n", false},
        {"alice:$ecret\n", false},  // a password that begins with $ is taken for a hash
    };
    const auto path = std::filesystem::temp_directory_path() /
                      ("velunor-gateway-hashed-" + std::to_string(getpid()));
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << c.content;
        error.clear();
        const auto credentials = gateway::ReadCredentials(path.string(), error);
        ASSERT_EQ(credentials.has_value(), c.ok) << c.content << error;
        if (credentials) {
            EXPECT_TRUE(credentials->hashed);
            EXPECT_TRUE(credentials->Matches(credentials->user, "open sesame"));
        } else {
            EXPECT_NE(error.find("cannot check"), std::string::npos) << error;
            EXPECT_EQ(error.find(c.content.substr(6, 8)), std::string::npos)
                << "the message never holds the file's content";
        }
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(gateway::HashPassword("", error));
    EXPECT_FALSE(gateway::HashPassword(std::string("a\0b", 3), error));
}

TEST(Credentials, AHashMatchesOnlyTheWholePasswordAndCopiesShareWhatWasChecked) {
    std::string error;
    const auto hash = gateway::HashPassword("secret", error, 1);
    ASSERT_TRUE(hash) << error;
    const gateway::Credentials c{"alice", *hash, true};
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"alice", "secreT"},
                                                          {"alice", "secret "},
                                                          {"alice", "secre"},
                                                          {"alice", ""},
                                                          {"alice", *hash},
                                                          {"", "secret"},
                                                          {"alicE", "secret"},
                                                          {"alice", std::string("secret\0x", 8)}}) {
        EXPECT_FALSE(c.Matches(user, password)) << user << ":" << password;
    }
    const auto now = gateway::VerifiedPair::Clock::now();
    EXPECT_FALSE(c.verified->Holds("alice", "secret", now)) << "nothing right yet";
    EXPECT_TRUE(c.Matches("alice", "secret"));
    const gateway::Credentials copy = c;  // as the web and RTSP servers hold them
    EXPECT_TRUE(copy.verified->Holds("alice", "secret", gateway::VerifiedPair::Clock::now()));
    EXPECT_TRUE(copy.Matches("alice", "secret"));
    EXPECT_FALSE(copy.Matches("alice", "secreT")) << "what was checked is that pair only";
}

TEST(VerifiedPair, HoldsThePairRememberedForAWhileAndNoOther) {
    gateway::VerifiedPair pair;
    const auto t = gateway::VerifiedPair::Clock::now();
    EXPECT_FALSE(pair.Holds("alice", "secret", t));
    pair.Remember("alice", "secret", t);
    EXPECT_TRUE(pair.Holds("alice", "secret", t));
    EXPECT_TRUE(pair.Holds("alice", "secret", t + gateway::VerifiedPair::kRememberFor / 2));
    EXPECT_FALSE(pair.Holds("alice", "secret", t + gateway::VerifiedPair::kRememberFor));
    EXPECT_FALSE(pair.Holds("alice", "secreT", t));
    EXPECT_FALSE(pair.Holds("alicesecret", "", t)) << "another split of the same bytes";
    EXPECT_FALSE(pair.Holds("alic", "esecret", t));
    pair.Remember("bob", "other", t);
    EXPECT_FALSE(pair.Holds("alice", "secret", t)) << "one pair at a time";
    EXPECT_TRUE(pair.Holds("bob", "other", t));
}

TEST(CheckBudget, LetsChecksInUpToABurstThenAQuarterOfTheClock) {
    using gateway::CheckBudget;
    using namespace std::chrono_literals;
    const auto t = CheckBudget::Clock::now();
    CheckBudget budget(t);
    EXPECT_TRUE(budget.Allows(t));
    budget.Spend(CheckBudget::kBurst);  // the whole burst at once
    EXPECT_FALSE(budget.Allows(t)) << "the burst is spent";
    EXPECT_TRUE(budget.Allows(t + 4ms)) << "a quarter of 4 ms came back";
    budget.Spend(50ms);  // a check that took more than there was
    EXPECT_FALSE(budget.Allows(t + 100ms)) << "24 ms back, 49 ms owed";
    EXPECT_TRUE(budget.Allows(t + 300ms)) << "74 ms back";
    // Idle for long: no more than the burst comes back.
    EXPECT_TRUE(budget.Allows(t + 1h));
    budget.Spend(CheckBudget::kBurst);
    EXPECT_FALSE(budget.Allows(t + 1h));
}

namespace {

// --publish: what each URL becomes, or why it is refused; the reason and
// the masked URL never hold a credential.
TEST(GatewayArgs, PublishUrlsAreCheckedAndTheirSecretsMasked) {
    using Kind = gateway::PublishUrl::Kind;
    struct Good {
        std::string url;
        Kind kind;
        std::string host;
        int port;
        std::string masked;
    };
    const std::vector<Good> good = {
        {"rtmp://media.local/live/cam", Kind::Rtmp, "media.local", 1935,
         "rtmp://media.local/live/cam"},
        {"rtmp://10.0.0.2:1936/live/cam/1", Kind::Rtmp, "10.0.0.2", 1936,
         "rtmp://10.0.0.2:1936/live/cam/1"},
        {"rtmp://watcher:pa:ss@[::1]:19350/app/key", Kind::Rtmp, "[::1]", 19350,
         "rtmp://***@[::1]:19350/app/key"},
        {"rtmps://cdn.example/live/key", Kind::Rtmp, "cdn.example", 443,
         "rtmps://cdn.example/live/key"},
        {"srt://127.0.0.1:9000", Kind::Srt, "127.0.0.1", 9000, "srt://127.0.0.1:9000"},
        {"srt://media:9000?latency=200&passphrase=longsecret1&mode=caller", Kind::Srt, "media",
         9000, "srt://media:9000?latency=200&passphrase=***&mode=caller"},
    };
    for (const Good& each : good) {
        std::string error;
        const auto parsed = ParseGatewayArgs({"--publish", each.url, "relay"}, error);
        ASSERT_TRUE(parsed) << each.url << ": " << error;
        ASSERT_EQ(parsed->publish.size(), 1U);
        const auto& url = parsed->publish.front();
        EXPECT_EQ(url.kind, each.kind) << each.url;
        EXPECT_EQ(url.host, each.host) << each.url;
        EXPECT_EQ(url.port, each.port) << each.url;
        EXPECT_EQ(url.masked, each.masked);
        EXPECT_EQ(url.url, each.url);
    }
    const std::vector<std::string> bad = {
        "",
        "media/live/cam",
        "http://media/live/cam",
        "rtsp://media:8554/velunor",
        "rtmp://",
        "rtmp:///live/cam",
        "rtmp://media",
        "rtmp://media/live",
        "rtmp://media/live/",
        "rtmp://media//cam",
        "rtmp://media:0/live/cam",
        "rtmp://media:65536/live/cam",
        "rtmp://media:x/live/cam",
        "rtmp://me dia/live/cam",
        "rtmp://media_1/live/cam",
        "rtmp://user:topsecret@/live/cam",
        "srt://media",
        "srt://media:",
        "srt://media:9000/path",
        "srt://media:9000?mode=listener&passphrase=topsecret",
        "srt://user:topsecret@media:9000",
        "rtmp://[::1/live/cam",
    };
    for (const std::string& url : bad) {
        std::string error;
        EXPECT_FALSE(ParseGatewayArgs({"--publish", url, "relay"}, error)) << url;
        EXPECT_EQ(error.rfind("--publish ", 0), 0U) << url << ": " << error;
        EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
    }
    // Again for more.
    std::string error;
    const auto two = ParseGatewayArgs(
        {"--publish", "rtmp://a/live/x", "--publish", "srt://b:1", "relay"}, error);
    ASSERT_TRUE(two) << error;
    ASSERT_EQ(two->publish.size(), 2U);
    EXPECT_EQ(two->publish[1].host, "b");
}

}  // namespace
