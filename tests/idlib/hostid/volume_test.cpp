/*
 * Tests l_volume_serial_number against fake drive-type and volume-information calls for the roots
 * A:, B: and C:, and checks the fixed hardware values. Each fake volume query records its root in
 * g_asked and returns a serial of 0x1000 plus the drive's index, so the result shows which root
 * answered. UseFakeDrives sets the types and installs both fakes before each case.
 */
#include "hostid_fixture.h"

using namespace hostid_test;

namespace {

/* Drive types by root letter, and the roots whose volume information was asked for. */
UINT g_types[3]; /* A, B, C */
std::string g_asked;
BOOL g_volumeAnswer = TRUE;

UINT WINAPI FakeGetDriveType(LPCSTR root)
{
    // Indexes by the root's first letter, which is valid only for A to C.
    return g_types[root[0] - 'A'];
}

BOOL WINAPI FakeGetVolumeInformation(LPCSTR root, LPSTR, DWORD, LPDWORD serial, LPDWORD, LPDWORD,
                                     LPSTR, DWORD)
{
    g_asked += root;
    *serial = 0x1000u + (DWORD)(root[0] - 'A');
    // g_volumeAnswer alone decides whether the query succeeds; the serial is written either way.
    return g_volumeAnswer;
}

void UseFakeDrives(UINT a, UINT b, UINT c)
{
    g_types[0] = a;
    g_types[1] = b;
    g_types[2] = c;
    g_asked.clear();
    ASSERT_EQ(0, l_hostid_set_system_call("GetDriveTypeA", (CmnSysCallFn)FakeGetDriveType));
    ASSERT_EQ(0, l_hostid_set_system_call("GetVolumeInformationA",
                                          (CmnSysCallFn)FakeGetVolumeInformation));
}

} /* namespace */

TEST(VolumeSerial, FirstFixedRootOfCThenBThenAGivesTheSerial)
{
    struct Case {
        UINT a, b, c;
        uint32_t serial;
        const char *asked;
    };
    const Case cases[] = {
        {DRIVE_FIXED, DRIVE_FIXED, DRIVE_FIXED, 0x1002u, "C:\\"},
        {DRIVE_FIXED, DRIVE_FIXED, DRIVE_CDROM, 0x1001u, "B:\\"},
        {DRIVE_FIXED, DRIVE_NO_ROOT_DIR, DRIVE_REMOTE, 0x1000u, "A:\\"},
        {DRIVE_REMOVABLE, DRIVE_NO_ROOT_DIR, DRIVE_REMOTE, 0xFFFFFFFFu, ""},
    };
    for (const Case &c : cases) {
        UseFakeDrives(c.a, c.b, c.c);
        EXPECT_EQ(c.serial, l_volume_serial_number());
        EXPECT_EQ(c.asked, g_asked);
    }
    UseFakeDrives(DRIVE_UNKNOWN, DRIVE_UNKNOWN, DRIVE_FIXED);
    // C is fixed, but the volume query fails, which also gives 0xFFFFFFFF.
    g_volumeAnswer = FALSE;
    EXPECT_EQ(0xFFFFFFFFu, l_volume_serial_number());
}

TEST(VolumeSerial, RealMachineAnswersTheSameTwice)
{
    EXPECT_EQ(0, l_hostid_set_system_call("GetDriveTypeA", nullptr));
    EXPECT_EQ(l_volume_serial_number(), l_volume_serial_number());
}

TEST(FixedValues, ConstantsAndTheHardwareAddressRespectTheCallersRoom)
{
    EXPECT_EQ(0u, l_cpu_id_value());
    EXPECT_EQ(0u, l_drive_geometry_value());
    EXPECT_EQ(0u, l_bios_id_value());

    unsigned char area[12];
    memset(area, 0xEE, sizeof(area));
    // Room for two addresses: one is written and count becomes 1, while the bytes past the six
    // written keep 0xEE.
    int count = 2;
    EXPECT_EQ(0, l_hw_ether_value(area, &count));
    EXPECT_EQ(1, count);
    const unsigned char expected[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, memcmp(expected, area, 6));
    EXPECT_EQ(0xEE, area[6]);

    unsigned char none[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // With no room the call returns non-zero, count stays 0 and nothing is written. A null count
    // also fails.
    count = 0;
    EXPECT_NE(0, l_hw_ether_value(none, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0xEE, none[0]);
    EXPECT_NE(0, l_hw_ether_value(area, nullptr));
}
