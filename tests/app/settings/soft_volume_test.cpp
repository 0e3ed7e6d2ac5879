// The program's volume on the wave-out device.
#include <gtest/gtest.h>

#include "app/settings/soft_volume.h"
#include "port/waveout/waveout.h"

namespace {

// Handle value 0 is also device number 0, and the tests set and read the volume through this one
// device.
HWAVEOUT Device()
{
    return reinterpret_cast<HWAVEOUT>(static_cast<std::uintptr_t>(0));
}

DWORD DeviceVolume()
{
    // Windows packs the left channel into the low 16 bits and the right channel into the high 16.
    DWORD volume = 0;
    waveOutGetVolume(Device(), &volume);
    return volume;
}

class SoftVolumeTest : public ::testing::Test {
protected:
    // The device's volume outlives a test, so it goes back to full on both channels.
    ~SoftVolumeTest() override { waveOutSetVolume(Device(), 0xFFFFFFFF); }

    // A volume made while the device is at `left` (the right channel differs on purpose).
    static CSoftVolume MadeAt(std::uint32_t left)
    {
        // The device is set before the object exists. With 0x1234 on the right, a level taken from
        // the wrong channel would show up as 4660.
        waveOutSetVolume(Device(), 0x12340000 | left);
        return CSoftVolume();
    }
};

TEST_F(SoftVolumeTest, FirstUseTakesTheDevicesLeftChannel)
{
    CSoftVolume volume = MadeAt(30000);
    EXPECT_EQ(volume.Level(), 30000u);
    EXPECT_EQ(volume.SavedDeviceVolume(), 30000u);
    EXPECT_FALSE(volume.IsMuted());
    EXPECT_TRUE(MadeAt(0).IsMuted());
}

TEST_F(SoftVolumeTest, UpAndDownSteps)
{
    struct Case {
        std::uint32_t device;
        bool up;
        bool expectedResult;
        std::uint32_t level;
        bool muted;
        DWORD deviceAfter;
    };
    // One step is 6553, a tenth of 65535 rounded down: 30000 + 6553 = 36553, or 0x8EC9 in both
    // channels. Steps stop at the ends, so 60000 goes up to 65535 and 6000 down to 0, and reaching
    // 0 also mutes. In the first row the right channel keeps 0x1234, which shows that a refused
    // step writes nothing to the device.
    const Case cases[] = {
        {0xFFFF, true, false, 0xFFFF, false, 0x1234FFFF},  // at the top: nothing changes
        {0xFFFF, false, true, 58982, false, 0xE666E666},
        {60000, true, true, 65535, false, 0xFFFFFFFF},
        {6000, false, true, 0, true, 0},
        {6553, false, true, 0, true, 0},
        {30000, true, true, 36553, false, 0x8EC98EC9},
    };
    for (const Case& c : cases) {
        CSoftVolume volume = MadeAt(c.device);
        if (c.up) {
            EXPECT_EQ(volume.Up(), c.expectedResult) << c.device;
        } else {
            volume.Down();
        }
        EXPECT_EQ(volume.Level(), c.level) << c.device << (c.up ? " up" : " down");
        EXPECT_EQ(volume.IsMuted(), c.muted) << c.device;
        EXPECT_EQ(DeviceVolume(), c.deviceAfter) << c.device;
    }
}

TEST_F(SoftVolumeTest, DownTwiceStaysMutedAtZero)
{
    CSoftVolume volume = MadeAt(6000);
    volume.Down();
    volume.Down();
    EXPECT_EQ(volume.Level(), 0u);
    EXPECT_TRUE(volume.IsMuted());
}

TEST_F(SoftVolumeTest, UpWhileMutedStartsFromTheKeptLevel)
{
    CSoftVolume volume = MadeAt(30000);
    volume.Mute();
    EXPECT_EQ(DeviceVolume(), 0u);
    // The left channel is now 256. Had Up() read it, the level would be 256 + 6553 = 6809 and not
    // 36553.
    waveOutSetVolume(Device(), 0x01000100);  // not read again while muted
    EXPECT_TRUE(volume.Up());
    EXPECT_EQ(volume.Level(), 36553u);
    EXPECT_FALSE(volume.IsMuted());
}

TEST_F(SoftVolumeTest, UpRereadsADeviceChangedOutsideTheProgram)
{
    CSoftVolume volume = MadeAt(30000);
    // Here the volume isn't muted, so Up() starts from the device's 10000 and not from the 30000
    // it held.
    waveOutSetVolume(Device(), 10000);
    EXPECT_TRUE(volume.Up());
    EXPECT_EQ(volume.Level(), 16553u);
}

TEST_F(SoftVolumeTest, PercentKnob)
{
    // Percent() rounds down to tens: 50 gives 65535 * 50 / 100 = 32767, which is just under half
    // and is shown as 40. Near the ends the level snaps, 3 to silence and 98 to full, while 4 and
    // 97 are still scaled.
    const struct {
        int percent;
        std::uint32_t level;
        bool muted;
        int shown;
    } cases[] = {{3, 0, true, 0},      {98, 65535, false, 100}, {50, 32767, false, 40},
                 {0, 0, true, 0},      {100, 65535, false, 100}, {4, 2621, false, 0},
                 {-20, 0, true, 0},    {250, 65535, false, 100}, {97, 63568, false, 90}};
    // One object runs through the rows in order, so a row after a muted one also checks that
    // SetPercent() unmutes.
    CSoftVolume volume = MadeAt(30000);
    for (const auto& c : cases) {
        volume.SetPercent(c.percent);
        EXPECT_EQ(volume.Level(), c.level) << c.percent;
        EXPECT_EQ(volume.IsMuted(), c.muted) << c.percent;
        EXPECT_EQ(volume.Percent(), c.shown) << c.percent;
        EXPECT_EQ(DeviceVolume(), c.muted ? 0u : (c.level << 16 | c.level)) << c.percent;
    }
}

TEST_F(SoftVolumeTest, StoredLevelApplyAndRestore)
{
    CSoftVolume volume = MadeAt(20000);
    volume.StartAtStoredLevel(70000);  // out of range: muted
    EXPECT_EQ(volume.Level(), 0u);
    EXPECT_TRUE(volume.IsMuted());
    EXPECT_EQ(DeviceVolume(), 0u);
    volume.StartAtStoredLevel(-5);
    EXPECT_TRUE(volume.IsMuted());
    volume.StartAtStoredLevel(40000);
    EXPECT_EQ(DeviceVolume(), (40000u << 16) | 40000u);
    // Restore() writes the left level saved at the start to both channels but leaves the program's
    // own level alone, so Apply() can bring 40000 back.
    volume.Restore();
    EXPECT_EQ(DeviceVolume(), (20000u << 16) | 20000u);
    volume.Apply();
    EXPECT_EQ(DeviceVolume(), (40000u << 16) | 40000u);
    volume.Mute();
    // Apply() respects the mute and writes 0. The level of 40000 is kept for Unmute().
    volume.Apply();
    EXPECT_EQ(DeviceVolume(), 0u);
    volume.Unmute();
    EXPECT_EQ(DeviceVolume(), (40000u << 16) | 40000u);
}

}  // namespace
