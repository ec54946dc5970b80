/*
 * Checks how the base, shared data and user folders follow from environment variables and from
 * user-dirs.dirs. Each test sets its variables first, then compares the returned paths with ones
 * built from the same values. The last test also writes a user-dirs.dirs file into the folder that
 * XDG_CONFIG_HOME names.
 */
#include "platform/xdg_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform_xdg_folders_test {

using platform::XdgBase;
using platform::XdgUserFolder;

TEST(XdgFoldersTest, VariablesCountOnlyWhenAbsolute) {
  TempDir home;
  ScopedEnv h("HOME", home.Path());
  ScopedEnv config("XDG_CONFIG_HOME", "");
  ScopedEnv data("XDG_DATA_HOME", "/srv/data");
  ScopedEnv state("XDG_STATE_HOME", "state");
  // The tilde is not expanded, so this value counts as relative and the default below home is
  // expected.
  ScopedEnv cache("XDG_CACHE_HOME", "~/.cache");
  ScopedEnv shared("XDG_DATA_DIRS", "");
  EXPECT_EQ(platform::HomeFolder(), home.Path());
  EXPECT_EQ(platform::XdgBaseFolder(XdgBase::Config), home.Path() + "/.config");
  EXPECT_EQ(platform::XdgBaseFolder(XdgBase::Data), "/srv/data");
  EXPECT_EQ(platform::XdgBaseFolder(XdgBase::State), home.Path() + "/.local/state");
  EXPECT_EQ(platform::XdgBaseFolder(XdgBase::Cache), home.Path() + "/.cache");
  EXPECT_EQ(platform::XdgSharedDataFolder(), "/usr/local/share");
  // No user-dirs.dirs: the usual names below home.
  EXPECT_EQ(platform::UserFolder(XdgUserFolder::Desktop), home.Path() + "/Desktop");
  EXPECT_EQ(platform::UserFolder(XdgUserFolder::Videos), home.Path() + "/Videos");
}

TEST(XdgFoldersTest, ARelativeHomeFallsBackToTheUsersEntry) {
  ScopedEnv h("HOME", "relative/home");
  std::string home = platform::HomeFolder();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/');
  // Relative too, so the config folder must build on the same fallback home.
  ScopedEnv config("XDG_CONFIG_HOME", "x");
  EXPECT_EQ(platform::XdgBaseFolder(XdgBase::Config), home + "/.config");
}

// Lines of other forms are passed over, as xdg-user-dirs' readers do.
TEST(XdgFoldersTest, UserDirsLinesOfOtherFormsAreIgnored) {
  TempDir home;
  ScopedEnv h("HOME", home.Path());
  ScopedEnv config("XDG_CONFIG_HOME", home.Path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first lookup.
  std::ofstream(home.Path() + "/user-dirs.dirs") << "XDG_DESKTOP_DIRX=\"/a\"\n"
                                                    "XDG_DESKTOP_DIR=/unquoted\n"
                                                    "XDG_DESKTOP_DIR=\"/unterminated\n"
                                                    "#XDG_DESKTOP_DIR=\"/comment\"\n"
                                                    "XDG_MUSIC_DIR=\"$HOME\"\n"
                                                    "XDG_PICTURES_DIR=\"/p/q//\"\n";
  // None of the four Desktop lines counts, which leaves the default name.
  EXPECT_EQ(platform::UserFolder(XdgUserFolder::Desktop), home.Path() + "/Desktop");
  EXPECT_EQ(platform::UserFolder(XdgUserFolder::Music), home.Path());
  // Both trailing slashes are dropped: "/p/q//" gives "/p/q".
  EXPECT_EQ(platform::UserFolder(XdgUserFolder::Pictures), "/p/q");
}

}  // namespace
