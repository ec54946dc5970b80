// The display modes and monitors of MGLDisplayMode under SDL's offscreen
// driver (one display), with the display's mode list injected: the match
// levels of FindDisplayMode, switching and restoring, fitting rectangles
// to the monitor, and the monitor questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelgl/window/mgl_display_mode.h"
#include "platform/display.h"
#include "platform/ui_thread.h"
#include "support/heap_balance.h"


namespace mgl_display_mode_test {
using namespace MirelGL;

// The base class's SetUp runs last and its TearDown first, so what the platform allocates while
// starting and stopping lies outside the span between them. Keep that nesting when adding steps
// here.
class DisplayModeTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    // A failed ASSERT returns before the base SetUp has run; gtest then skips the test body but
    // still calls TearDown.
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    ASSERT_EQ(platform::DisplayCount(), 1);
    ASSERT_TRUE(platform::GetCurrentDisplayMode(0, &m_desktop));
    ASSERT_TRUE(platform::GetDisplayBounds(0, &m_screen));
    HeapBalancedTest::SetUp();
  }
  void TearDown() override {
    HeapBalancedTest::TearDown();
    // The switched mode and the injected list belong to the platform, not to the test object. A
    // test that stops at a failed ASSERT can leave both behind, so they are cleared here, while
    // the UI thread still runs.
    platform::ChangeDisplayMode(0, nullptr);
    platform::SetTestDisplayModes(0, {});
    platform::StopUiThread();
  }
  // Read from the driver instead of written as numbers, so the expectations hold whatever size,
  // depth, rate or origin the offscreen display has.
  platform::DisplayMode m_desktop;
  platform::WindowRect m_screen{};
};

struct ModeCase {
  const char* name;
  std::vector<platform::DisplayMode> listed;
  int32_t width, height, bits, frequency;
  // 0 is no match, 1 a larger mode, 2 the exact size with too few bits, 3 the exact size with
  // enough bits, 4 the exact size, bits and frequency.
  int32_t level;
  platform::DisplayMode chosen;  // all zero: mode left as it was
};

TEST_F(DisplayModeTest, FindDisplayModePrefersExactSizeBitsAndFrequencyInThatOrder) {
  // Order inside the lists matters. Among larger modes the smaller width plus height wins: 800 +
  // 600 = 1400 beats 1024 + 768 = 1792 although it comes later. An exact size outranks a larger
  // mode even with too few bits, so 1920x1080 at 16 bits replaces 2560x1440 at 32. Within the same
  // level of an exact size the first mode listed stays.
  const ModeCase cases[] = {
      {"a larger mode only", {{800, 600, 32, 60}, {1024, 768, 32, 60}}, 640, 480, 32, 60, 1, {800, 600, 32, 60}},
      {"the smaller sum of the larger modes", {{1024, 768, 32, 60}, {800, 600, 32, 60}}, 640, 480, 32, 60, 1,
       {800, 600, 32, 60}},
      {"a later mode of the same size with exactly the bits",
       {{1024, 768, 16, 60}, {1024, 768, 32, 60}, {1024, 768, 24, 60}}, 640, 480, 32, 60, 1, {1024, 768, 32, 60}},
      {"exact size, bits and frequency end the search",
       {{1920, 1080, 16, 60}, {1920, 1080, 32, 59}, {1920, 1080, 32, 60}, {1920, 1080, 32, 60}}, 1920, 1080, 32, 60,
       4, {1920, 1080, 32, 60}},
      {"exact size with enough bits, the first one", {{1920, 1080, 32, 59}, {1920, 1080, 32, 75}}, 1920, 1080, 32, 60,
       3, {1920, 1080, 32, 59}},
      {"exact size without enough bits", {{2560, 1440, 32, 60}, {1920, 1080, 16, 60}, {1920, 1080, 16, 75}}, 1920,
       1080, 32, 60, 2, {1920, 1080, 16, 60}},
      {"nothing large enough", {{800, 600, 32, 60}}, 1920, 1080, 32, 60, 0, {0, 0, 0, 0}},
      {"zero size takes the first mode", {{800, 600, 32, 60}, {1024, 768, 32, 60}}, 0, 0, 32, 60, 1,
       {800, 600, 32, 60}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetTestDisplayModes(0, c.listed);
    // A new object for each case: a search without a match leaves the stored mode alone, so a
    // shared object would still show the previous case's mode where zeros are expected.
    MGLDisplayMode modes;
    EXPECT_EQ(modes.FindDisplayMode(c.width, c.height, c.bits, c.frequency, nullptr), c.level);
    const DEVMODEA& mode = modes.GetMode();
    // The size and the field mask are expected in the level 0 case too, so they do not depend on a
    // mode having been found.
    EXPECT_EQ(mode.dmSize, 156u);
    EXPECT_EQ(mode.dmFields, 0x7C0000u);
    EXPECT_EQ(int32_t(mode.dmPelsWidth), c.chosen.width);
    EXPECT_EQ(int32_t(mode.dmPelsHeight), c.chosen.height);
    EXPECT_EQ(int32_t(mode.dmBitsPerPel), c.chosen.bitsPerPixel);
    EXPECT_EQ(int32_t(mode.dmDisplayFrequency), c.chosen.refreshRate);
  }
}

TEST_F(DisplayModeTest, ZeroBitsAndFrequencyMeanTheDesktopsAndNamesPickTheDevice) {
  // The full match stands last, behind one entry with the desktop's rate at 16 bits and one with
  // the desktop's depth at a rate one higher. Checking the rate as well as the level shows that
  // the second entry was not taken.
  platform::SetTestDisplayModes(0, {{640, 480, 16, m_desktop.refreshRate},
                                    {640, 480, m_desktop.bitsPerPixel, m_desktop.refreshRate + 1},
                                    {640, 480, m_desktop.bitsPerPixel, m_desktop.refreshRate}});
  MGLDisplayMode modes;
  EXPECT_EQ(modes.FindDisplayMode(640, 480, 0, 0, nullptr), MGLDisplayMode::matchFrequency);
  EXPECT_EQ(int32_t(modes.GetMode().dmDisplayFrequency), m_desktop.refreshRate);
  EXPECT_EQ(modes.FindDisplayMode(640, 480, 0, 0, u"\\\\.\\DISPLAY1"), MGLDisplayMode::matchFrequency);
  // Names outside the BMP, unpaired surrogates and near misses name no
  // device.
  for (const char16_t* name : {u"\\\\.\\DISPLAY1\U0001F600", u"\xD800", u"\\\\.\\DISPLAY\xDC00"}) {
    EXPECT_EQ(modes.FindDisplayMode(640, 480, 0, 0, name), MGLDisplayMode::matchNone);
    // FindMonitorByName returns 0 when it finds the monitor and 1 when it does not; all three
    // outputs may be null.
    EXPECT_EQ(modes.FindMonitorByName(name, nullptr, nullptr, nullptr), 1);
  }
  // A device that does not exist lists nothing.
  EXPECT_EQ(modes.FindDisplayMode(640, 480, 0, 0, u"\\\\.\\DISPLAY9"), MGLDisplayMode::matchNone);
  EXPECT_EQ(MGLDisplayMode::GetDisplayFrequency(u"\\\\.\\DISPLAY9"), 0u);
}

TEST_F(DisplayModeTest, ChangingTheModeAndRestoringIt) {
  const platform::DisplayMode small{640, 480, m_desktop.bitsPerPixel, 75};
  platform::SetTestDisplayModes(0, {m_desktop, small});
  {
    MGLDisplayMode modes;
    // Nothing chosen yet: the platform refuses the empty mode.
    EXPECT_EQ(modes.ChangeDisplayMode(nullptr), 1);
    // A refused change must not count as one, or a later restore would act on a switch that never
    // happened.
    EXPECT_FALSE(modes.IsModeChanged());
    // The search stores its result in the object and ChangeDisplayMode takes no mode, so the
    // search has to come first. The rate 75 is spelled out because 0 would ask for the desktop's.
    ASSERT_EQ(modes.FindDisplayMode(640, 480, 0, 75, nullptr), MGLDisplayMode::matchFrequency);
    EXPECT_EQ(modes.ChangeDisplayMode(nullptr), 0);
    EXPECT_TRUE(modes.IsModeChanged());
    platform::DisplayMode changed;
    ASSERT_TRUE(platform::GetChangedDisplayMode(0, &changed));
    EXPECT_EQ(changed, small);
    EXPECT_EQ(modes.RestoreDisplayMode(), 0);
    EXPECT_FALSE(modes.IsModeChanged());
    EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));
    // A device name of another display is refused.
    EXPECT_EQ(modes.ChangeDisplayMode(u"\\\\.\\DISPLAY2"), 1);
    // The mode found earlier survives the restore, so no new search is needed. The scope ends with
    // the mode still switched, which leaves the restoring to the destructor.
    EXPECT_EQ(modes.ChangeDisplayMode(u"\\\\.\\DISPLAY1"), 0);
  }
  // The destructor gave the desktop back.
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));

  // Without a change of its own a restore calls nothing: a mode switched
  // by somebody else stays.
  ASSERT_TRUE(platform::ChangeDisplayMode(0, &small));
  {
    MGLDisplayMode modes;
    EXPECT_EQ(modes.RestoreDisplayMode(), 0);
    EXPECT_TRUE(platform::GetChangedDisplayMode(0, nullptr));
  }
  // Asked again after the scope, because the destructor must leave the foreign change alone just
  // as the explicit restore did.
  EXPECT_TRUE(platform::GetChangedDisplayMode(0, nullptr));
}

TEST_F(DisplayModeTest, AnObjectOnTheHeapRestoresWhenDeleted) {
  const platform::DisplayMode small{640, 480, m_desktop.bitsPerPixel, 75};
  platform::SetTestDisplayModes(0, {m_desktop, small});
  auto* modes = new MGLDisplayMode;
  ASSERT_NE(modes, nullptr);
  EXPECT_STREQ(modes->GetClassName(), "MirelGL::MGLDisplayMode");
  ASSERT_EQ(modes->FindDisplayMode(640, 480, 0, 75, nullptr), MGLDisplayMode::matchFrequency);
  ASSERT_EQ(modes->ChangeDisplayMode(nullptr), 0);
  // No RestoreDisplayMode comes before the delete, so a display found unchanged afterwards is the
  // destructor's work.
  delete modes;
  EXPECT_FALSE(platform::GetChangedDisplayMode(0, nullptr));
}

TEST_F(DisplayModeTest, FitRectToMonitorMovesAndOptionallyNarrows) {
  // Cases are built from the monitor's corner and extent, so they also hold for an origin other
  // than (0, 0). The one that stays inside needs a monitor of at least 110 by 90.
  const int32_t L = m_screen.left, T = m_screen.top;
  const int32_t W = m_screen.right - m_screen.left, H = m_screen.bottom - m_screen.top;
  struct FitCase {
    const char* name;
    MGLPoint position;
    MGLSize size;
    // False permits cutting, but just for an extent larger than the monitor: the case past the
    // bottom edge passes false and keeps its 100 by 80.
    bool keepSize;
    MGLPoint fitPosition;
    MGLSize fitSize;
  };
  // With W = 1000, a 100 wide rectangle at L + 950 would end 50 past the edge and moves to L +
  // 900. One wider than the monitor cannot meet both edges; the left one wins, as the top one does
  // for the height.
  const FitCase cases[] = {
      {"inside stays", {L + 10, T + 10}, {100, 80}, true, {L + 10, T + 10}, {100, 80}},
      {"past the right edge moves left", {L + W - 50, T + 10}, {100, 80}, true, {L + W - 100, T + 10}, {100, 80}},
      {"past the bottom edge moves up", {L + 10, T + H - 1}, {100, 80}, false, {L + 10, T + H - 80}, {100, 80}},
      {"left of the monitor moves right", {L - 30, T}, {100, 80}, true, {L, T}, {100, 80}},
      {"wider keeps its size at the left edge", {L + 20, T}, {W + 200, 80}, true, {L, T}, {W + 200, 80}},
      {"wider is narrowed at the left edge", {L + 20, T}, {W + 200, 80}, false, {L, T}, {W, 80}},
      {"taller is shortened", {L, T + 5}, {100, H + 1}, false, {L, T}, {100, H}},
  };
  MGLDisplayMode modes;
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // FitRectToMonitor writes through both pointers, so it gets copies and the table stays intact.
    MGLPoint position = c.position;
    MGLSize size = c.size;
    modes.FitRectToMonitor(&position, &size, c.keepSize);
    EXPECT_EQ(position, c.fitPosition);
    EXPECT_EQ(size, c.fitSize);
  }
  // Sizes at the ends of the range neither overflow nor crash.
  MGLPoint position(INT32_MAX, INT32_MIN);
  MGLSize size(INT32_MAX, INT32_MAX);
  // Here x plus width is twice INT32_MAX, which does not fit in 32 bits. Once both extents are cut
  // to W and H, (L, T) is the one position left that fits.
  modes.FitRectToMonitor(&position, &size, false);
  EXPECT_EQ(position, MGLPoint(L, T));
  EXPECT_EQ(size, MGLSize(W, H));
  // A null position must be tolerated; getting past this line is the whole check.
  modes.FitRectToMonitor(nullptr, &size, false);
}

TEST_F(DisplayModeTest, TheOneOffscreenDisplayIsTheOneMonitor) {
  MGLDisplayMode modes;
  std::vector<MGLDisplayMode::MonitorHandle> monitors;
  EXPECT_EQ(modes.EnumerateMonitors(&monitors), 0);
  // Handles count from 1: display 0 has handle 1, which leaves 0 to name no monitor.
  ASSERT_EQ(monitors, std::vector<MGLDisplayMode::MonitorHandle>{1});
  // The platform's rectangle holds edges while MGLImageRect takes a corner and an extent, hence
  // the subtractions.
  const MGLImageRect bounds(m_screen.left, m_screen.top, m_screen.right - m_screen.left,
                            m_screen.bottom - m_screen.top);
  MGLImageRect monitor, work;
  EXPECT_EQ(modes.GetMonitorRects(1, &monitor, &work), 0);
  EXPECT_EQ(monitor, bounds);
  EXPECT_EQ(modes.GetMonitorRects(0, &monitor, nullptr), 1);
  EXPECT_EQ(modes.GetMonitorRects(2, &monitor, nullptr), 1);
  // All bits set would become -1 if narrowed to a signed index, so an upper bound check alone on
  // such an index would let it through.
  EXPECT_EQ(modes.GetMonitorRects(~MGLDisplayMode::MonitorHandle(0), &monitor, nullptr), 1);

  EWideString name;
  MGLDisplayMode::MonitorHandle handle = 0;
  const char16_t* found = modes.GetMonitorFromRect(name, MGLImageRect(bounds.x + 5, bounds.y + 5, 10, 10), &handle);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::u16string(found), u"\\\\.\\DISPLAY1");
  EXPECT_EQ(handle, 1u);
  // Far away: the nearest monitor still.
  EXPECT_NE(modes.GetMonitorFromRect(name, MGLImageRect(-100000, -100000, 1, 1), nullptr), nullptr);

  MGLImageRect byName;
  // Reset, so that the 1 from the previous lookup cannot pass for the result of this one.
  handle = 0;
  EXPECT_EQ(modes.FindMonitorByName(u"\\\\.\\DISPLAY1", &byName, nullptr, &handle), 0);
  EXPECT_EQ(byName, bounds);
  EXPECT_EQ(handle, 1u);
  // Names are compared whole and by case: the lower-case name, the name without its digit and a
  // null name all find nothing.
  EXPECT_EQ(modes.FindMonitorByName(u"\\\\.\\display1", &byName, nullptr, nullptr), 1);
  EXPECT_EQ(modes.FindMonitorByName(u"\\\\.\\DISPLAY", &byName, nullptr, nullptr), 1);
  EXPECT_EQ(modes.FindMonitorByName(nullptr, &byName, nullptr, nullptr), 1);

  // The display lists its desktop mode: asked for its size, that is the
  // full match.
  EXPECT_EQ(modes.FindDisplayMode(m_desktop.width, m_desktop.height, 0, 0, nullptr), MGLDisplayMode::matchFrequency);
  EXPECT_EQ(int32_t(modes.GetMode().dmPelsWidth), m_desktop.width);
  EXPECT_EQ(int32_t(modes.GetMode().dmPelsHeight), m_desktop.height);
  EXPECT_EQ(int32_t(modes.GetMode().dmBitsPerPel), m_desktop.bitsPerPixel);
  EXPECT_EQ(MGLDisplayMode::GetDesktopBitDepth(), m_desktop.bitsPerPixel);
  EXPECT_EQ(MGLDisplayMode::GetDisplayFrequency(nullptr), uint32_t(m_desktop.refreshRate));
  GUID guid{};
  // The 7 is a marker: when no GUID is returned, the caller's index has to stay untouched.
  int32_t index = 7;
  EXPECT_EQ(modes.GetDirectDrawDeviceGuid(&guid, 1, &index), nullptr);
  EXPECT_EQ(index, 7);
}

}  // namespace
