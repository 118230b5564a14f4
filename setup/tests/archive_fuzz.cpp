// The installer's archives come from the medium, which anyone may have written: data2.cab and
// each package's file tree must be refused or taken whole, never write outside their directory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/unique_fd.h"
#include "setup/installer/cab_archive.h"
#include "setup/installer/package_tree.h"
#include "setup/tests/tar_builder.h"
#include "tests/fuzz/fuzz_seeds.h"

namespace fs = std::filesystem;
using namespace kelm::setup;

namespace {

// Made once, removed at the end (never destroyed before that).
const fs::path& workDir() {
  // The path is made once, on first use, and lives on the heap. The atexit handler calls workDir()
  // again and gets this same path back.
  static const fs::path* dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "kelm-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, writing through tmpl.data(), so tmpl then holds the
    // name of the directory it made.
    if (!::mkdtemp(tmpl.data())) std::abort();
    auto* made = new fs::path(tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return made;
  }();
  return *dir;
}

// Gives the input as a file descriptor without writing it to disk. A short write aborts, and the
// offset is set back to the start for the first reader.
plat::UniqueFd memoryFile(const std::uint8_t* data, std::size_t size) {
  plat::UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC));
  if (!fd || ::write(fd.get(), data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from an empty "inside" folder with new cab and tree folders, so nothing
  // left over from an earlier input is counted.
  const fs::path base = workDir();
  const fs::path inside = base / "inside";
  std::error_code ec;
  fs::remove_all(inside, ec);
  fs::create_directories(inside / "cab");
  fs::create_directories(inside / "tree");

  auto fd = memoryFile(data, size);
  // The archive is opened by name through /proc/self/fd, which points at the memory file.
  auto debs = ExtractPackages("/proc/self/fd/" + std::to_string(fd.get()), inside / "cab");
  // Any refusal must come with a message, and each package path that is returned must lie directly
  // in the cab folder.
  if (!debs && debs.message().empty()) std::abort();
  if (debs)
    for (const auto& d : *debs)
      if (d.parent_path() != inside / "cab") std::abort();

  ::lseek(fd.get(), 0, SEEK_SET);
  // Failing to open the stager is a fault of the harness and not of the input, so it aborts. The
  // limits passed are 1 << 20 (1048576) and 2000.
  auto stager = TreeStager::Open(inside / "tree", UnpackLimits{1 << 20, 2000});
  if (!stager) std::abort();
  // Unpack reads the same descriptor, which is why its offset was set back to the start just
  // above.
  auto unpacked = stager->Unpack(fd.get(), "kelm-fuzz");
  if (!unpacked && unpacked.message().empty()) std::abort();
  // Nothing was written beside the work directory's own folder.
  for (const auto& e : fs::directory_iterator(base))
    if (e.path() != inside) std::abort();
  // Every link in the tree stays inside it.
  for (auto it = fs::recursive_directory_iterator(inside / "tree"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_symlink()) {
      // The link's place is taken relative to the tree root, so LinkStaysInside can judge its
      // target from where the link sits.
      const std::string rel = it->path().lexically_relative(inside / "tree").string();
      if (!LinkStaysInside(rel, fs::read_symlink(it->path()).string())) std::abort();
    }
  return 0;
}

// Seeds: a medium's archive and package trees, good and hostile, by the tests' own writer.
void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  using kelm::setup::testing::TarEnd;
  using kelm::setup::testing::TarEntry;
  using kelm::setup::testing::TarMemberBytes;
  // Joins the members' bytes and adds the archive's end, the same way the tests build their tars.
  const auto tar = [](const std::vector<TarEntry>& entries) {
    std::string s;
    for (const auto& e : entries) s += TarMemberBytes(e);
    return s + TarEnd();
  };
  // An archive like data2.cab, with two .deb members and one other file among them.
  seeds.push_back(tar({{"kelm-common_1.0.0_amd64.deb", "!<arch>\n"}, {"notes.txt", "x"}, {"kelm-agent_1.0.0_amd64.deb", "deb"}}));
  seeds.push_back(tar({{"./", "", '5', "", 0755},
                       {"./usr/", "", '5', "", 0755},
                       {"./usr/bin/halvorn", "ELF", '0', "", 04755},
                       {"./usr/lib/kelm/libx.so.1", "lib"},
                       {"./usr/lib/kelm/libx.so", "", '2', "libx.so.1"}}));
  // A link that climbs out of the tree, followed by a file written through that link.
  seeds.push_back(tar({{"./usr/lib", "", '2', "../../.."}, {"./usr/lib/evil", "x"}}));
  // A name with a parent step, an absolute name, and a member given its own size field.
  seeds.push_back(tar({{"../evil", "x"}, {"/abs", "y"}, {"./usr/big", "", '0', "", 0644, "112402762000"}}));
  // A GNU long-name member carrying a 300-character name, followed by a short member.
  seeds.push_back(tar({{"././@LongLink", std::string(300, 'a'), 'L'}, {"short", "z"}}));
  // pax records that set a long path and a climbing linkpath for the members after them.
  seeds.push_back(tar({{"./PaxHeaders/a", kelm::setup::testing::PaxRecord("path", "./usr/share/" + std::string(150, 'p')), 'x'},
                       {"./usr/share/cut", "p"},
                       {"./PaxHeaders/b", kelm::setup::testing::PaxRecord("linkpath", "../../x"), 'x'},
                       {"./usr/l", "", '2', "cut"}}));
}
