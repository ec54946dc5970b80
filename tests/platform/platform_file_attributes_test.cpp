// The ACL and user.* attributes carried from one file to another, checked
// with getfacl and getfattr (Debian's acl and attr) as the oracle: what is
// carried, what stays behind, and links never followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/file_attributes.h"
#include "platform/folder.h"
#include "platform/user.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace platform_file_attributes_test {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A shell command's output, or "failed" when it fails.
std::string Output(const std::string& command, const fs::path& scratch) {
  fs::path out = scratch / "command.out";
  if (std::system(("(" + command + ") > " + Quoted(out.string()) + " 2>/dev/null").c_str()) != 0) return "failed";
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file's ACL and attributes of the namespace (a getfattr pattern) as the
// tools print them, without the lines naming the file.
std::string Attributes(const fs::path& file, const fs::path& scratch, const char* pattern = "^user\\.") {
  std::string text = Output("getfacl --omit-header --numeric --physical " + Quoted(file.string()) +
                                " && getfattr -h --absolute-names -d -e hex -m " + Quoted(pattern) + " " +
                                Quoted(file.string()) + " | sed '/^# file:/d'",
                            scratch);
  return text;
}

bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }


TEST(PlatformFileAttributes, TheAclAndUserAttributesCarryOverAndNothingElse) {
  if (!Succeeds("getfacl --version") || !Succeeds("getfattr --version"))
    GTEST_FAIL() << "getfacl or getfattr is not installed (scripts/setup.sh installs acl and attr)";
  TempDir dir, scratch;
  fs::path root = dir.Path();
  auto make = [&](const char* name) {
    std::ofstream(root / name) << name;
    return (root / name).string();
  };
  const std::string probe = make("probe");
  if (!Succeeds("setfacl -m u:1234:rw- " + Quoted(probe)) || !Succeeds("setfattr -n user.probe -v 1 " + Quoted(probe)))
    GTEST_SKIP() << "the file system of " << root << " keeps no ACLs or user attributes";
  platform::FolderHandle folder = platform::OpenFolder(root.c_str());
  ASSERT_NE(folder, platform::kInvalidFolder);

  const struct Case {
    const char* name;
    std::string setup;  // made on the file named "from"; "to" is a plain new file
    bool carried;       // to ends up as from is
  } cases[] = {
      {"an ACL with users, groups and a mask, and user attributes",
       "setfacl -m u:1234:rw-,g:4321:r--,m::rw- FROM && setfattr -n user.note -v kept FROM && "
       "setfattr -n user.bytes -v 0x00ff0010 FROM && setfattr -n user.empty FROM",
       true},
      {"only an ACL", "chmod 0640 FROM && setfacl -m u:1234:r-- FROM", true},
      {"only a user attribute", "setfattr -n user.note -v 'a note' FROM", true},
      {"nothing", "true", true},
  };
  // The oracle sees what it is shown.
  ASSERT_NE(Attributes(probe, scratch.Path()).find("user:1234:rw-"), std::string::npos);
  ASSERT_NE(Attributes(probe, scratch.Path()).find("user.probe=0x31"), std::string::npos);
  for (const Case& c : cases) {
    const std::string from = make("from"), to = make("to");
    std::string setup = c.setup;
    for (size_t at; (at = setup.find("FROM")) != std::string::npos;) setup.replace(at, 4, Quoted(from));
    ASSERT_TRUE(Succeeds(setup)) << c.name;
    const std::string expected = Attributes(from, scratch.Path());
    ASSERT_NE(expected, "failed") << c.name;
    EXPECT_EQ(platform::CopyEntryAttributes(folder, "from", folder, "to"), platform::ATTRIBUTES_KEPT) << c.name;
    EXPECT_EQ(Attributes(to, scratch.Path()), expected) << c.name;
    fs::remove(from);
    fs::remove(to);
  }

  // A file without an ACL leaves none on the other, though the folder's
  // default ACL gave it one.
  fs::create_directories(root / "shared");
  std::ofstream(root / "shared" / "from") << "from";
  ASSERT_TRUE(Succeeds("setfacl -d -m u:1234:rwx " + Quoted((root / "shared").string())));
  std::ofstream(root / "shared" / "to") << "to";
  ASSERT_NE(Attributes(root / "shared" / "to", scratch.Path()).find("user:1234"), std::string::npos);
  platform::FolderHandle shared = platform::OpenFolder((root / "shared").c_str());
  ASSERT_NE(shared, platform::kInvalidFolder);
  EXPECT_EQ(platform::CopyEntryAttributes(shared, "from", shared, "to"), platform::ATTRIBUTES_KEPT);
  EXPECT_EQ(Attributes(root / "shared" / "to", scratch.Path()).find("user:1234"), std::string::npos);
  platform::CloseFolder(shared);

  // Root's trusted.* attributes stay behind (only root may set them).
  const std::string from = make("from"), to = make("to");
  if (platform::IsSuperUser() && Succeeds("setfattr -n trusted.mark -v 1 " + Quoted(from))) {
    EXPECT_EQ(platform::CopyEntryAttributes(folder, "from", folder, "to"), platform::ATTRIBUTES_KEPT);
    EXPECT_EQ(Output("getfattr --absolute-names -d -m '^trusted\\.' " + Quoted(to), scratch.Path()), "");
  }

  // A link as either name is never followed: its target's attributes are
  // not read, and none land on the file it leads to.
  ASSERT_TRUE(Succeeds("setfattr -n user.note -v linked " + Quoted(from)));
  fs::create_symlink(root / "from", root / "link-to-from");
  fs::create_symlink(root / "probe", root / "link-to-probe");
  const std::string probeBefore = Attributes(probe, scratch.Path());
  const std::string fresh = make("fresh");
  const std::string freshBefore = Attributes(fresh, scratch.Path());
  EXPECT_EQ(platform::CopyEntryAttributes(folder, "link-to-from", folder, "fresh"), platform::ATTRIBUTES_KEPT);
  EXPECT_EQ(Attributes(fresh, scratch.Path()), freshBefore);
  EXPECT_EQ(platform::CopyEntryAttributes(folder, "from", folder, "link-to-probe"), platform::ATTRIBUTES_LOST);
  EXPECT_FALSE(platform::SystemErrorText().empty());
  EXPECT_EQ(Attributes(probe, scratch.Path()), probeBefore);

  // Names are one entry each.
  EXPECT_EQ(platform::CopyEntryAttributes(folder, "../from", folder, "to"), platform::ATTRIBUTES_LOST);
  EXPECT_EQ(platform::CopyEntryAttributes(folder, "..", folder, "to"), platform::ATTRIBUTES_LOST);
  EXPECT_EQ(platform::CopyEntryAttributes(folder, "from", folder, ""), platform::ATTRIBUTES_LOST);
  platform::CloseFolder(folder);
}

// Attributes at the edges of what Linux allows: a value of 64 KiB, names of
// odd bytes, an ACL of 200 entries, an ACL that grants its owner nothing.
// On tmpfs, which holds them all; a case a file system refuses is skipped.
TEST(PlatformFileAttributes, LargeValuesOddNamesAndLongAclsCarryOver) {
  if (!Succeeds("getfacl --version") || !Succeeds("getfattr --version"))
    GTEST_FAIL() << "getfacl or getfattr is not installed (scripts/setup.sh installs acl and attr)";
  std::unique_ptr<ScopedEnv> memory;
  if (fs::is_directory("/dev/shm")) memory = std::make_unique<ScopedEnv>("TMPDIR", "/dev/shm");
  TempDir dir, scratch;
  fs::path root = dir.Path();
  std::string users;
  for (int i = 0; i < 200; ++i) users += (users.empty() ? "" : ",") + ("u:" + std::to_string(20000 + i) + ":rw-");
  const struct Case {
    const char* name;
    std::string setup;
  } cases[] = {
      {"a value of 64 KiB", "head -c 65536 /dev/urandom > V && setfattr -n user.big -v \"0s$(base64 -w0 V)\" FROM"},
      {"names of odd bytes", "setfattr -n \"$(printf 'user.\\001\\377\\343\\201\\202 %%\\177')\" -v odd FROM && "
                             "setfattr -n \"$(printf 'user.\\360\\237\\230\\200')\" -v emoji FROM"},
      {"an ACL of 200 named users", "setfacl -m " + users + " FROM"},
      {"an ACL that grants the owner nothing, and a note", "setfacl -m u::---,u:1234:rw- FROM && "
                                                           "setfattr -n user.note -v shut FROM"},
  };
  platform::FolderHandle folder = platform::OpenFolder(root.c_str());
  ASSERT_NE(folder, platform::kInvalidFolder);
  for (const Case& c : cases) {
    const fs::path from = root / "from", to = root / "to";
    std::ofstream(from) << "from";
    std::ofstream(to) << "to";
    std::string setup = "cd " + Quoted(scratch.Path()) + " && " + c.setup;
    for (size_t at; (at = setup.find("FROM")) != std::string::npos;) setup.replace(at, 4, Quoted(from.string()));
    if (!Succeeds(setup)) {
      std::cout << "skipped, the file system of " << root << " refuses it: " << c.name << "\n";
    } else {
      const std::string expected = Attributes(from, scratch.Path());
      ASSERT_NE(expected, "failed") << c.name;
      ASSERT_NE(expected.find("user"), std::string::npos) << c.name << "\n" << expected;
      EXPECT_EQ(platform::CopyEntryAttributes(folder, "from", folder, "to"), platform::ATTRIBUTES_KEPT) << c.name;
      EXPECT_EQ(Attributes(to, scratch.Path()), expected) << c.name;
    }
    fs::remove(from);
    fs::remove(to);
  }
  platform::CloseFolder(folder);
}

}  // namespace platform_file_attributes_test
