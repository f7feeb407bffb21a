/*
 * Checks name resolution against a real folder tree that holds links leading inside and outside
 * the root. The first test runs the same names through openBeneath and walkBeneath and compares
 * their error codes and the content read. The second asks entryBeneath for places to write, with
 * and without making folders, and then checks that the outside folder gained nothing. Each test
 * builds its own Tree, so what one writes is not seen by the other.
 */
#include "platform/file/Beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file/WholeFile.h"
#include "tests/TestSupport.h"

namespace fs = std::filesystem;
using tulka::file::Descriptor;

namespace {

// root/ a/ b.txt, a/in -> b.txt, a/up -> ../a, a/out -> ../../outside,
// a/abs -> /etc/passwd, a/magic -> /proc/self/root; outside/secret.txt.
struct Tree {
  Tree() {
    fs::create_directories(root + "/a");
    fs::create_directories(top.path() + "/outside");
    std::ofstream(root + "/a/b.txt") << "inside";
    std::ofstream(top.path() + "/outside/secret.txt") << "outside";
    fs::create_symlink("b.txt", root + "/a/in");
    fs::create_directory_symlink("../a", root + "/a/up");
    fs::create_directory_symlink("../../outside", root + "/a/out");
    fs::create_symlink("/etc/passwd", root + "/a/abs");
    fs::create_directory_symlink("/proc/self/root", root + "/a/magic");
  }
  // The declaration order matters: `root` is built from `top`, and `fd` from `root`. These
  // initializers run before the constructor's body, so the root folder must be made in the one for
  // `fd`, or openFolder would find nothing.
  tulka::test::TempFolder top{"beneath"};
  std::string root = top.path() + "/root";
  Descriptor fd = [this] {
    fs::create_directories(root);
    return std::move(tulka::file::openFolder(root).value());
  }();
};

// Reads at offset 0 without moving the file position. A failed read gives an empty string, which
// then differs from the expected "inside".
std::string contentOf(const Descriptor& fd) {
  char buf[64];
  ssize_t n = pread(fd.get(), buf, sizeof buf, 0);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// Both ways of opening keep a name inside the folder; the walk, which cannot
// tell where a link leads, refuses every link.
TEST(Beneath, NamesReachOnlyWhatLiesInsideTheFolder) {
  const Tree t;
  // The columns differ where a link is met. For "a/up/b.txt" the kernel follows "../a" back into a
  // and opens the file, while the walk stops at up with ELOOP. For "a/magic/etc/passwd" the link's
  // target begins with "/", so the kernel already answers EXDEV there.
  struct Case {
    const char* name;
    int kernel;  // 0: opens "inside"; else the error
    int walk;
  } cases[] = {
      {"a/b.txt", 0, 0},
      {"a/./b.txt", 0, 0},
      {"a/../a/b.txt", 0, 0},
      {"a/in", 0, ELOOP},
      {"a/up/b.txt", 0, ELOOP},
      {"../root/a/b.txt", EXDEV, EXDEV},
      {"a/../../outside/secret.txt", EXDEV, EXDEV},
      {"a/out/secret.txt", EXDEV, ELOOP},
      {"/etc/passwd", EXDEV, EXDEV},
      {"a/abs", EXDEV, ELOOP},
      {"a/magic/etc/passwd", EXDEV, ELOOP},
      {"a/none.txt", ENOENT, ENOENT},
      {"a/b.txt/x", ENOTDIR, ENOTDIR},
  };
  for (const Case& c : cases) {
    auto kernel = tulka::file::openBeneath(t.fd.get(), c.name, O_RDONLY);
    auto walk = tulka::file::walkBeneath(t.fd.get(), c.name, O_RDONLY);
    EXPECT_EQ(kernel ? 0 : kernel.status().code(), c.kernel) << c.name;
    EXPECT_EQ(walk ? 0 : walk.status().code(), c.walk) << c.name;
    if (kernel) {
      EXPECT_EQ(contentOf(*kernel), "inside") << c.name;
    }
    if (walk) {
      EXPECT_EQ(contentOf(*walk), "inside") << c.name;
    }
  }
}

// An entry to write: folders made on the way, links inside followed to
// their target, links that lead out refused, nothing made outside.
TEST(Beneath, EntriesForWritingStayInside) {
  const Tree t;
  // None of n, e and w exists, so the parent lookup gives ENOENT and the three are made in turn.
  // The file x.txt itself is not created until replaceAt writes it.
  auto made = tulka::file::entryBeneath(t.fd.get(), "n/e/w/x.txt", true, true);
  ASSERT_TRUE(made.ok()) << made.status().message();
  EXPECT_EQ(made->name, "x.txt");
  EXPECT_TRUE(fs::is_directory(t.root + "/n/e/w"));
  ASSERT_TRUE(tulka::file::replaceAt(made->folder.get(), made->name, "new").ok());
  EXPECT_EQ(tulka::test::ReadFile(t.root + "/n/e/w/x.txt"), "new");

  // The same link is asked for twice: followed, it yields its target's name b.txt, and not
  // followed, its own name, so that a write would replace the link.
  auto followed = tulka::file::entryBeneath(t.fd.get(), "a/in", false, true);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed->name, "b.txt");
  auto link = tulka::file::entryBeneath(t.fd.get(), "a/in", false, false);
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->name, "in");

  // "a/out/new/x.txt" fails at the link, with EXDEV rather than ENOENT, so no folder is made.
  // "x/../../outside/y.txt" does reach the folder making, because x is missing, and is refused
  // there before the first mkdirat.
  struct Refused {
    const char* name;
    bool makeFolders;
    int error;
  } refused[] = {
      {"a/out/new/x.txt", true, EXDEV},
      {"x/../../outside/y.txt", true, EXDEV},
      {"../outside/z.txt", false, EXDEV},
      {"a/abs", false, EXDEV},  // a link out, followed
      {"a/..", false, EISDIR},
      {"", false, EISDIR},
  };
  for (const Refused& r : refused) {
    auto e = tulka::file::entryBeneath(t.fd.get(), r.name, r.makeFolders, true);
    EXPECT_EQ(e ? 0 : e.status().code(), r.error) << r.name;
  }
  // Counts the entries of the outside folder: just secret.txt, which the Tree put there. A folder
  // "new" or a file written through a refused name would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.top.path() + "/outside"), fs::directory_iterator()), 1);
}
