// The medium's pieces: the installer's argument, the archive of packages, where the wizard was
// started from, and the copy of a disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/base/paths.h"
#include "platform/testing/temp_root.h"
#include "setup/core/finish_orchestrator.h"
#include "setup/core/medium_files.h"
#include "setup/installer/cab_archive.h"
#include "setup/installer/part_args.h"
#include "setup/tests/tar_builder.h"

namespace kelm::setup {
namespace {

namespace fs = std::filesystem;

// Joins the words of the parsed parts in the order ParsePartArgument returned them, so one
// expected string checks both which parts came back and their order. For example,
// "-PART=\"$SC$Remote\"" must give "$Remote$SC".
std::string words(const std::vector<const PartPackage*>& parts) {
  std::string s;
  for (const auto* p : parts) s += p->word;
  return s;
}

// In each case, a non-null parts string is the exact joined result, and a null one means refusal
// with the given text somewhere in the message. The quotes belong to the argument itself. The key
// is matched in any case ("-part=" passes), but words are not ("$agent" is unknown). A bare
// unquoted word without "$" is refused as unknown.
TEST(PartArgument, TakesTheWizardsArgumentWithItsLiteralQuotes) {
  struct Case {
    const char* arg;
    const char* parts;  // null: refused
    const char* error;  // a piece of the refusal
  } cases[] = {
      {"-PART=\"$Remote$Local$Server$Agent$I2O$MV$SC\"", "$Remote$Local$Server$Agent$I2O$MV$SC", nullptr},
      {"-PART=\"$SC$Remote\"", "$Remote$SC", nullptr},  // table order, whatever the order given
      {"-PART=$Server", "$Server", nullptr},            // typed by hand, without quotes
      {"-part=\"$Agent\"", "$Agent", nullptr},
      {"-PART=\"$Agent$Bogus\"", nullptr, "unknown part word '$Bogus'"},
      {"-PART=\"$agent\"", nullptr, "unknown part word '$agent'"},
      {"-PART=\"$Agent$$MV\"", nullptr, "empty part word"},
      {"-PART=\"$Agent$\"", nullptr, "empty part word"},
      {"-PART=\"\"", nullptr, "no part named"},
      {"-PART=", nullptr, "no part named"},
      {"-PART=\"$Agent$MV$Agent\"", nullptr, "part word '$Agent' given twice"},
      {"-PART=\"$Agent", nullptr, "closing quote"},
      {"-PART=Agent", nullptr, "unknown part word 'Agent'"},
      {"$Agent", nullptr, "expected -PART="},
  };
  // ASSERT_* returns from the whole test, so the first case that fails outright ends the loop.
  // SCOPED_TRACE names that argument in the report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto parsed = ParsePartArgument(c.arg);
    if (c.parts) {
      ASSERT_TRUE(parsed) << parsed.message();
      EXPECT_EQ(words(*parsed), c.parts);
    } else {
      ASSERT_FALSE(parsed);
      // The refusal is matched as a substring, so the message may add context around the quoted
      // piece.
      EXPECT_NE(parsed.message().find(c.error), std::string::npos) << parsed.message();
    }
  }
}

// One ustar member.
std::string member(const std::string& name, const std::string& data, char type = '0', bool breakSum = false) {
  // The TarEntry fields are name, data, type, link, mode and size text. An empty size text writes
  // the data's real size. breakSum adds one to the stored checksum, so the header no longer sums
  // to its own value.
  return testing::TarMemberBytes({name, data, type, "", 0644, "", breakSum});
}

// Reads the file whole in binary mode. A file that cannot be opened gives an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// end is the two zero blocks of 512 bytes that close an archive. Each case writes its own archive
// and extracts into its own directory, so no output carries over. In the first case, only the two
// plainly named .deb members come out, in archive order. The text file, the type '5' directory and
// the "../" name are skipped. "b" holds 700 bytes padded to two blocks. "cut short" is 1536 bytes
// trimmed to 700, ending inside the data. The twelve octal digits fill the size field with no
// terminator. The 0x80 lead byte is the tar base-256 size form.
TEST(Cab, ExtractsOnlyPlainPackagesAndRefusesDamage) {
  plat::testing::TempRoot root;
  const fs::path dir = root.dir();
  const std::string end(1024, '\0');
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> names;  // empty: refused
    const char* error;
  } cases[] = {
      {"two packages among other members",
       member("a_1.0_amd64.deb", "AAA") + member("notes.txt", "x") + member("sub", "", '5') +
           member("../evil.deb", "E") + member("b_1.0_amd64.deb", std::string(700, 'B')) + end,
       {"a_1.0_amd64.deb", "b_1.0_amd64.deb"},
       nullptr},
      {"a damaged header", member("a.deb", "A", '0', true) + end, {}, "damaged header"},
      {"cut short", member("a.deb", std::string(600, 'A')).substr(0, 700), {}, "ends inside"},
      {"no end blocks", member("a.deb", "A"), {}, "ends without its end blocks"},
      {"no packages", member("x/../y.deb", "Y") + end, {}, "holds no packages"},
      {"absolute names and links are no packages",
       member("/tmp/a.deb", "A") + member("l.deb", "", '2') +
           testing::TarMemberBytes({"s.deb", "", '2', "/etc/passwd"}) + member("c_1_all.deb", "C") + end,
       {"c_1_all.deb"},
       nullptr},
      {"a 10 GB size field", testing::TarMemberBytes({"a.deb", "", '0', "", 0644, "112402762000"}) + end, {},
       "too large"},
      {"a base-256 size field", testing::TarMemberBytes({"a.deb", "", '0', "", 0644, "\x80\0\0\0\0\0\0\2\0\0\0\0"}) + end,
       {}, "damaged size"},
      {"100,000 members", [&end] {
         std::string many;
         // Each header has no name beyond "n" plus a number and a size of zero, so every member is
         // a single block with no data after it.
         for (int i = 0; i < 100000; ++i) many += testing::TarHeader({"n" + std::to_string(i)});
         return many + end;
       }(), {}, "too many members"},
  };
  // n numbers both the archive file and its output directory, so the cases never share paths.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path cab = dir / ("case" + std::to_string(n) + ".cab");
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    std::ofstream(cab, std::ios::binary) << c.archive;
    auto got = ExtractPackages(cab, out);
    if (c.names.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.message().find(c.error), std::string::npos) << got.message();
      continue;
    }
    ASSERT_TRUE(got) << got.message();
    ASSERT_EQ(got->size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ((*got)[i].filename(), c.names[i]);
    // The content checks below belong to the first case only. The single-name case skips them.
    if (c.names.size() == 1) continue;
    EXPECT_EQ(readAll(out / "a_1.0_amd64.deb"), "AAA");
    EXPECT_EQ(readAll(out / "b_1.0_amd64.deb"), std::string(700, 'B'));
    // If "../evil.deb" had been written relative to out, it would land in out's parent, which is
    // dir.
    EXPECT_FALSE(fs::exists(dir / "evil.deb"));
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
  }
}

// argv0 is taken against cwd and reduced lexically, so "../floppy/../cdrom" ends at
// /r/media/cdrom. A trailing slash on cwd changes nothing. fromFloppy holds for the floppy
// directory and anything below it, but not for "/r/media/floppy2", so the match is by whole path
// components, not by text prefix.
TEST(SourceOf, TellsAFloppyStartFromTheDirectoryAsStarted) {
  const fs::path floppy = "/r/media/floppy";
  struct Case {
    const char* argv0;
    const char* cwd;
    const char* dir;
    bool fromFloppy;
  } cases[] = {
      {"/r/media/floppy/Ostrel.exe", "/", "/r/media/floppy", true},
      {"./Ostrel.exe", "/r/media/floppy", "/r/media/floppy", true},
      {"/r/media/floppy/setup/Ostrel.exe", "/", "/r/media/floppy/setup", true},
      {"Ostrel.exe", "/r/media/floppy/", "/r/media/floppy", true},
      {"/r/media/floppy2/Ostrel.exe", "/", "/r/media/floppy2", false},
      {"/r/media/Ostrel.exe", "/", "/r/media", false},
      {"../floppy/../cdrom/Ostrel.exe", "/r/media/floppy", "/r/media/cdrom", false},
      {"/opt/medium/Ostrel.exe", "/", "/opt/medium", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    const SourceLocation s = SourceOf(c.argv0, c.cwd, floppy);
    EXPECT_EQ(s.dir, fs::path(c.dir));
    EXPECT_EQ(s.fromFloppy, c.fromFloppy);
  }
}

// The forty files hold i*100 bytes each, from an empty f0 up to 3900 bytes. The symlink to f3
// arrives as a 300-byte file, while the FIFO and the subdirectory are not copied. That leaves 41
// entries in the target: 40 files plus the link's copy.
TEST(CopyDisk, CopiesEveryRegularFileWholeAndCountsToAHundred) {
  plat::testing::TempRoot root;
  const fs::path from = root.dir() / "from", to = root.dir() / "to";
  fs::create_directories(from / "subdir");
  fs::create_directories(to);
  // More entries than an old directory listing held, some empty, beside a directory and a FIFO.
  for (int i = 0; i < 40; ++i) std::ofstream(from / ("f" + std::to_string(i))) << std::string(i * 100, 'x');
  ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
  fs::create_symlink(from / "f3", from / "link");
  RealFiles files;
  CopyProgress progress;
  ASSERT_TRUE(CopyDisk(files, from, to, progress));
  EXPECT_EQ(progress.percent, 100);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(fs::file_size(to / ("f" + std::to_string(i))), std::uintmax_t(i * 100));
  EXPECT_EQ(fs::file_size(to / "link"), 300u);
  EXPECT_FALSE(fs::exists(to / "pipe"));
  EXPECT_FALSE(fs::exists(to / "subdir"));
  // The copies and nothing else: no temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(to), fs::directory_iterator()), 41);

  // Nothing but empty files is all copied at once.
  const fs::path empty = root.dir() / "empty";
  // A source whose only file is empty has a byte total of 0, yet percent still ends at 100 rather
  // than staying at zero.
  fs::create_directories(empty);
  std::ofstream(empty / "zero");
  CopyProgress none;
  ASSERT_TRUE(CopyDisk(files, empty, to, none));
  EXPECT_EQ(none.percent, 100);
  EXPECT_EQ(none.total, 0u);
}

// A second PrepareTarget on a target that already exists empties it: the stale file from before is
// gone. CopyDisk keeps the owner-execute bit of the 0755 file. FindFileNoCase returns the path
// under its real spelling for any case of the name, and an empty result when nothing matches.
TEST(CopyDisk, KeepsTheInstallersModeAndFindsNamesInAnyCase) {
  plat::testing::TempRoot root;
  const fs::path from = root.dir() / "from", to = root.dir() / "to";
  fs::create_directories(from);
  std::ofstream(from / "isSetup.exe") << "#!/bin/sh\n";
  ::chmod((from / "isSetup.exe").c_str(), 0755);
  RealFiles files;
  ASSERT_TRUE(files.PrepareTarget(to));
  std::ofstream(to / "stale.txt") << "from an earlier run";
  ASSERT_TRUE(files.PrepareTarget(to));
  EXPECT_FALSE(fs::exists(to / "stale.txt"));
  CopyProgress progress;
  ASSERT_TRUE(CopyDisk(files, from, to, progress));
  EXPECT_EQ(fs::status(to / "isSetup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(FindFileNoCase(to, "issetup.exe"), to / "isSetup.exe");
  EXPECT_EQ(FindFileNoCase(to, "ISSETUP.EXE"), to / "isSetup.exe");
  EXPECT_FALSE(FindFileNoCase(to, "data2.cab"));
}

}  // namespace
}  // namespace kelm::setup
