#include "uROExceptions.h"

#include <gtest/gtest.h>

namespace {

struct Registry : ::testing::Test {
    void SetUp() override { InitROExceptions(); }
};

TEST_F(Registry, FindsRegisteredNamesIgnoringAsciiCase) {
    struct Case {
        const char* name;
        const char* found;
    } cases[] = {
        {"EROUnknownType", "EROUnknownType"},
        {"erounknowntype", "EROUnknownType"},
        {"EROUNKNOWNTYPE", "EROUnknownType"},
        {"SessionDoesNotHaveRequiredRolesException", "SessionDoesNotHaveRequiredRolesException"},
        {"Exception", "EROUnregisteredServerException"},
        {"EROException", "EROUnregisteredServerException"},
        {"", "EROUnregisteredServerException"},
        // Only a-z fold: "é" (C3 A9) does not match "É" (C3 89).
        {"EROUnknownTypé", "EROUnregisteredServerException"},
    };
    for (const auto& c : cases) EXPECT_STREQ(FindExceptionClass(c.name)->Name, c.found) << c.name;
}

TEST_F(Registry, RebuiltExceptionKeepsItsClass) {
    try {
        RaiseExceptionOfClass(FindExceptionClass("erosessionexpired"), "gone");
        FAIL();
    } catch (const EROSessionNotFound& e) {
        EXPECT_STREQ(e.className(), "EROSessionExpired");
        EXPECT_EQ(e.Message, "gone");
        EXPECT_NE(dynamic_cast<const EROSessionExpired*>(&e), nullptr);
    }
}

} // namespace
