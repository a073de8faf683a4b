// What kivhost reads from people and brokers: broker URLs, write payloads, topic levels, line
// options and the script language.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/option_checks.h"
#include "cli/run_config.h"
#include "mqtt/broker_settings.h"
#include "mqtt/gateway_messages.h"
#include "mqtt/mqtt_gateway.h"
#include "run/run_commands.h"
#include "system/line_settings.h"

namespace kivhost {
namespace {

struct UrlCase {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* error;  // a part of the reason
};

TEST(BrokerUrl, IsTakenApartOrRefusedWithItsReason) {
    const UrlCase cases[] = {
        {"mqtt://broker", true, false, "broker", 1883, ""},
        {"mqtts://broker", true, true, "broker", 8883, ""},
        {"mqtt://broker:1884/", true, false, "broker", 1884, ""},
        {"mqtts://[::1]:8884", true, true, "::1", 8884, ""},
        {"mqtt://[fe80::1]", true, false, "fe80::1", 1883, ""},
        {"http://broker", false, false, "", 0, "begins with mqtt://"},
        {"mqtt://user:secret@broker", false, false, "", 0, "no user or password"},
        {"mqtt://broker/topic", false, false, "", 0, "only mqtt[s]://HOST[:PORT]"},
        {"mqtt://broker:0", false, false, "", 0, "1 to 65535"},
        {"mqtt://broker:65536", false, false, "", 0, "1 to 65535"},
        {"mqtt://broker:", false, false, "", 0, "1 to 65535"},
        {"mqtt://broker:12x", false, false, "", 0, "1 to 65535"},
        {"mqtt://:1883", false, false, "", 0, "no host"},
        {"mqtt://", false, false, "", 0, "no host"},
    };
    for (const UrlCase& c : cases) {
        BrokerUrl url;
        std::string error;
        EXPECT_EQ(ParseBrokerUrl(c.text, url, error), c.ok) << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(url.tls, c.tls) << c.text;
            EXPECT_EQ(url.host, c.host) << c.text;
            EXPECT_EQ(url.port, c.port) << c.text;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(BrokerSettings, ThoseThatDoNotFitAreRefused) {
    struct Case {
        const char* what;
        void (*change)(MqttSettings&);
        const char* url;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"defaults", [](MqttSettings&) {}, "mqtt://b", ""},
        {"no site", [](MqttSettings& s) { s.site.clear(); }, "mqtt://b", "--site"},
        {"site with /", [](MqttSettings& s) { s.site = "a/b"; }, "mqtt://b", "--site"},
        {"site with #", [](MqttSettings& s) { s.site = "a#"; }, "mqtt://b", "--site"},
        {"empty queue", [](MqttSettings& s) { s.queueSize = 0; }, "mqtt://b", "--mqtt-queue"},
        {"short keep-alive", [](MqttSettings& s) { s.keepAlive = 4; }, "mqtt://b", "keepalive"},
        {"negative flush", [](MqttSettings& s) { s.flushSeconds = -1; }, "mqtt://b", "flush"},
        {"CA without TLS", [](MqttSettings& s) { s.caFile = "ca.pem"; }, "mqtt://b", "mqtts://"},
        {"CA with TLS", [](MqttSettings& s) { s.caFile = "ca.pem"; }, "mqtts://b", ""},
        {"cert alone", [](MqttSettings& s) { s.certFile = "c.pem"; }, "mqtts://b", "go together"},
    };
    for (const Case& c : cases) {
        MqttSettings settings;
        settings.site = "north";
        c.change(settings);
        BrokerUrl url;
        std::string error;
        ASSERT_TRUE(ParseBrokerUrl(c.url, url, error)) << c.what;
        const bool ok =
            CheckGatewaySettings(settings, error) && CheckTlsSettings(settings, url, error);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(WriteValue, TakesTheBarePayloadOrTheMemberValue) {
    struct Case {
        const char* payload;
        bool ok;
        const char* value;
    };
    const Case cases[] = {
        {"17", true, "17"},
        {"Ada Lovelace\r\n", true, "Ada Lovelace"},
        {"", true, ""},
        {R"({"value": "3PMODE"})", true, "3PMODE"},
        {R"({"value": 12})", true, "12"},
        {R"({"value": 2.5})", true, "2.5"},
        {R"({"value": true})", false, ""},
        {R"({"other": 1})", false, ""},
        {R"({"value": )", false, ""},
        // Hostile requests: numbers kept exact, no infinity, bounded size and nesting.
        {R"({"value": 1.0000000001})", true, "1.0000000001"},
        {R"({"value": 1e400})", false, ""},
        {R"({"value": "[[[[[[[[[["})", true, "[[[[[[[[[["},  // brackets in a string
    };
    // Nesting within the size bound (100 000 levels are refused for their size already).
    const std::string deep =
        R"({"a":)" + std::string(100, '[') + std::string(100, ']') + R"(,"value":0})";
    const std::string large = R"({"value": ")" + std::string(2000, 'x') + R"("})";
    for (const std::string& refused : {deep, large}) {
        std::string value;
        std::string error;
        EXPECT_FALSE(WriteValue(refused, value, error));
        EXPECT_NE(error.find(refused == deep ? "nests deeper" : "1024 at most"), std::string::npos)
            << error;
    }
    for (const Case& c : cases) {
        std::string value;
        std::string error;
        EXPECT_EQ(WriteValue(c.payload, value, error), c.ok) << c.payload;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.payload;
        } else {
            EXPECT_FALSE(error.empty()) << c.payload;
        }
    }
}

TEST(TopicLevel, ReplacesWhatMqttReservesAndControlBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"L1_3PMODE", "L1_3PMODE"},
        {"a/b", "a_b"},
        {"+#", "__"},
        {"", "_"},
        {"tab\there", "tab_here"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [name, level] : cases) {
        EXPECT_EQ(TopicLevel(name), level) << name;
    }
}

TEST(NotNegative, TakesZeroOrMoreAndRefusesNaN) {
    const std::pair<std::string, bool> cases[] = {
        {"0", true},    {"2.5", true},  {"1e3", true}, {"-1", false},  {"-0.001", false},
        {"nan", false}, {"abc", false}, {"", false},   {"inf", false},
    };
    const CLI::Validator check = NotNegative();
    for (const auto& [text, ok] : cases) {
        std::string value = text;
        EXPECT_EQ(check(value).empty(), ok) << text;
    }
}

TEST(ControllerList, ListsRangesAndRefusals) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> controllers;
    };
    const Case cases[] = {
        {"0,3,5", true, {0, 3, 5}},
        {"0-3", true, {0, 1, 2, 3}},
        {"5,0-2,1", true, {0, 1, 2, 5}},
        {"7", true, {7}},
        {"8", false, {}},
        {"3-1", false, {}},
        {"", false, {}},
        {"0,,1", false, {}},
        {"a", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> controllers;
        std::string message;
        EXPECT_EQ(ParseControllerList(c.text, controllers, message), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(controllers, c.controllers) << c.text;
        }
    }
}

TEST(LineSettings, ComeFromTheNamesAPersonGives) {
    struct Case {
        LineOptions options;
        const char* text;   // SettingsText of the result; empty: refused
        const char* error;  // a part of the reason
    };
    const Case cases[] = {
        {{9600, 8, "none", "1"}, "9600 baud, 8 data bits, parity none, 1 stop bit", ""},
        {{1200, 7, "even", "2"}, "1200 baud, 7 data bits, parity even, 2 stop bits", ""},
        {{19200, 5, "space", "1.5"}, "19200 baud, 5 data bits, parity space, 1.5 stop bits", ""},
        {{115200, 8, "none", "1"}, "", "not a rate the system takes: "},
        {{12345, 8, "none", "1"}, "", "--baud 12345 is not a rate"},
        {{0, 8, "none", "1"}, "", "--baud"},
        {{9600, 9, "none", "1"}, "", "--data-bits"},
        {{9600, 8, "odd2", "1"}, "", "--parity"},
        {{9600, 8, "none", "3"}, "", "--stop-bits"},
    };
    for (const Case& c : cases) {
        LineSettings settings{};
        std::string message;
        const bool ok = MakeLineSettings(c.options, settings, message);
        EXPECT_EQ(ok, std::string(c.text) != "") << c.text << message;
        if (ok) {
            EXPECT_EQ(SettingsText(settings), c.text);
        } else {
            EXPECT_NE(message.find(c.error), std::string::npos) << message;
        }
    }
}

TEST(DriverPortName, FitsTheHostsTwelveCharacters) {
    struct Case {
        const char* port;
        bool ok;
        const char* name;
    };
    const Case cases[] = {
        {"ttyUSB0", true, "ttyUSB0"},        {"/dev/ttyS1", true, "/dev/ttyS1"},
        {"/dev/ttyUSB10", true, "ttyUSB10"}, {"COM12", true, "COM12"},
        {"/dev/serial/by-id/x", false, ""},  {"", false, ""},
        {"abcdefghijklm", false, ""},        {"abcdefghijkl", true, "abcdefghijkl"},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(DriverPortName(c.port, name), c.ok) << c.port;
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.port;
        }
    }
}

TEST(RunScript, EachLineIsCheckedBeforeItRuns) {
    struct Case {
        const char* text;
        bool ok;
        const char* verbOrError;  // the verb, or a part of the reason
    };
    const Case cases[] = {
        {"write L1_PENUM 5", true, "write"},
        {"write PBNAM \"Ada Lovelace\"", true, "write"},
        {"   # a comment", true, ""},
        {"", true, ""},
        {"wait L1_3PMODE 2 500", true, "wait"},
        {"wait L1_3PMODE 2 soon", false, "not a time"},
        {"expect-log \"Start of\" 86400001", false, "not a time"},
        {"sleep 100", true, "sleep"},
        {"sleep", false, "usage: sleep"},
        {"event 10 0 1A2B", true, "event"},
        {"event 10", false, "event needs"},
        {"event 100 0", false, "event needs"},
        {"event 10 0 XYZ", false, "not a badge number"},
        {"event 10 0 line=3", true, "event"},
        {"event 10 0 line=0", false, "the line is a number"},
        {"sim fault badcrc on 0 line=2", true, "sim"},
        {"sim fault line=65", false, "line=N"},
        {"show PBNAM", true, "show"},
        {"quit now", false, "usage: quit"},
        {"fly away", false, "unknown command 'fly'"},
    };
    for (const Case& c : cases) {
        RunCommand command;
        std::string error;
        ASSERT_EQ(ParseRunCommand(c.text, command, error), c.ok) << c.text << ": " << error;
        if (c.ok) {
            EXPECT_EQ(command.verb, c.verbOrError) << c.text;
        } else {
            EXPECT_NE(error.find(c.verbOrError), std::string::npos) << c.text << ": " << error;
        }
    }
}

TEST(RunScript, ReadsWhatTheCommandNeeds) {
    RunCommand command;
    std::string error;
    ASSERT_TRUE(ParseRunCommand("event 10 3 1A2B line=2", command, error)) << error;
    EXPECT_EQ(command.event.code, 10);
    EXPECT_EQ(command.event.unit, 3);
    EXPECT_EQ(command.event.badge, 0x1A2Bu);
    EXPECT_EQ(command.line, 2);
    ASSERT_TRUE(ParseRunCommand("wait \"L1 MODE\" 2 750", command, error)) << error;
    EXPECT_EQ(command.words, (std::vector<std::string>{"wait", "L1 MODE", "2", "750"}));
    EXPECT_EQ(command.timeout, std::chrono::milliseconds(750));
}

// A configuration file of a test's own, in a folder of its own that goes with it.
class RunConfigTest : public ::testing::Test {
protected:
    RunConfigTest()
        : folder_(std::filesystem::temp_directory_path() /
                  ("kivhost-config-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        std::filesystem::create_directories(folder_);
    }
    ~RunConfigTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string Write(const std::string& text) {
        const std::filesystem::path path = folder_ / "run.conf";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(RunConfigTest, TheFilesOptionsGoBeforeTheCommandLines) {
    const std::string path = Write(
        "# a service\r\nmqtt = mqtt://broker:1883\r\nsite = \"north\"\nplain = true\n"
        "mqtt-writes = false\n\n");
    std::vector<std::string> arguments = {"--json", "run", "--rate", "0", "--config", path};
    std::string error;
    ASSERT_TRUE(ExpandRunConfig(arguments, error)) << error;
    EXPECT_EQ(arguments, (std::vector<std::string>{"--json", "run", "--mqtt", "mqtt://broker:1883",
                                                   "--site", "north", "--plain", "--rate", "0"}));
}

TEST_F(RunConfigTest, AMalformedLineIsNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {"mqtt\n", ":1: not 'name = value'"},
        {"\n--site = x\n", ":2: the name is a long option's name"},
        {"config = other.conf\n", ":1: the name is a long option's name"},
    };
    for (const auto& [text, reason] : cases) {
        std::vector<std::string> arguments = {"run", "--config=" + Write(text)};
        std::string error;
        EXPECT_FALSE(ExpandRunConfig(arguments, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
    std::vector<std::string> missing = {"run", "--config", (folder_ / "none.conf").string()};
    std::string error;
    EXPECT_FALSE(ExpandRunConfig(missing, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace kivhost
