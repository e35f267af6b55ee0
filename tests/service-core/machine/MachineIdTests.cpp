#include "service-core/machine/MachineId.h"

#include "../support/FakeTools.h"

#include <gtest/gtest.h>

namespace service_core::machine {
namespace {

TEST(MachineIdHash, DigestsTheSerialZeroPaddedTo64Bytes) {
    EXPECT_EQ(*hash("abc"), "f0054b1d0c7332f8");
    EXPECT_EQ(*hash(""), "7be9fda48f4179e6");
    const auto full = hash(std::string(64, 'x'));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->size(), 16u);
    EXPECT_NE(*full, *hash(std::string(63, 'x')));
    const auto too_long = hash(std::string(65, 'x'));
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message, "failed to write whole buffer");
}

TEST(IoregSerial, ReadsTheValueOfTheFirstSerialLine) {
    struct Case { const char* output; const char* serial; };   // serial nullptr: the call fails
    const Case cases[] = {
        { "+-o J314sAP\n    \"IOPlatformSerialNumber\" = \"C02ABC\"\n", "C02ABC" },
        { "  \"IOPlatformSerialNumber\" = \"C02ABC\"\r\n", "C02ABC" },
        { "  \"IOPlatformSerialNumber\" = \"  C0 2  \"\n", "  C0 2  " },
        { "  \"IOPlatformSerialNumber\" = \"C0=2\"\n", "C0" },
        { "  \"IOPlatformSerialNumberX\" = \"X1\"\n", "X1" },
        { "  \"IOPlatformSerialNumber\" = \"\"", "" },
        { "  \"IOPlatformSerialNumber\" = \"FIRST\"\n  \"IOPlatformSerialNumber\" = \"SECOND\"\n", "FIRST" },
        { "  \"IOPlatformSerialNumber\" \"NOEQUALS\"\n  \"IOPlatformSerialNumber\" = \"LATER\"\n", nullptr },
        { "  \"IOPlatformUUID\" = \"1234\"\n", nullptr },
        { "", nullptr },
        { "  \"IOPlatformSerialNumber\" = \"\xff\"\n", nullptr },
    };
    const testing::FakeTools tools;
    for (const auto& c : cases) {
        tools.add_printing("ioreg", c.output);
        const auto serial = serial_number_from_ioreg();
        if (c.serial) {
            ASSERT_TRUE(serial.has_value()) << c.output;
            EXPECT_EQ(*serial, c.serial) << c.output;
        } else {
            ASSERT_FALSE(serial.has_value()) << c.output;
            EXPECT_EQ(serial.error().message, "unable to calculate machine serial number");
        }
    }
}

TEST(IoregSerial, IgnoresTheExitStatusAndPassesItsArguments) {
    const testing::FakeTools tools;
    tools.add("ioreg", "echo \"  \\\"IOPlatformSerialNumber\\\" = \\\"$1 $2 $3\\\"\"; echo noise >&2; exit 1");
    EXPECT_EQ(*serial_number_from_ioreg(), "-rd1 -c IOPlatformExpertDevice");
}

TEST(IoregSerial, AMissingToolIsTheCauseOfTheFailure) {
    const testing::FakeTools tools;
    tools.hide_system_tools();
    const auto serial = serial_number_from_ioreg();
    ASSERT_FALSE(serial.has_value());
    EXPECT_EQ(serial.error().message, "unable to calculate machine serial number");
    ASSERT_TRUE(serial.error().cause);
    EXPECT_EQ(serial.error().cause->message, "No such file or directory (os error 2)");
}

TEST(MachineIdFiles, TakesTheFirstReadableFileWithText) {
    const testing::TempDir dir;
    const auto empty = dir.write("empty", "\n");
    const auto first = dir.write("first", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const auto second = dir.write("second", "ffff\n");
    EXPECT_EQ(*serial_number_from_files({ dir.path() / "missing", empty, first, second }), "3d1219c7c4c5404aaa1f6d2a48adfda4");
    const auto none = serial_number_from_files({ dir.path() / "missing" });
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "unable to calculate machine serial number");
    EXPECT_TRUE(get_machine_id().has_value());
}

} // namespace
} // namespace service_core::machine
