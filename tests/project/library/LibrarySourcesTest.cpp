/*
 * Checks the library source list for a CPU and the copying of those sources into a project folder.
 * Copied files are entered in a FileList under the library filter key, and removing them takes
 * them out of the list.
 */
#include "tests/project/library/LibraryFixture.h"

#include "project/library/LibrarySources.h"
#include "project/model/FileList.h"

// CPU1's library sources in the installation's src folder, and a file list for the
// fixture's project folder; no project.
class LibrarySourcesTest : public LibraryFixture {
protected:
    // The base SetUp must run first, because the library sources are written under the fixture's
    // root.
    void SetUp() override {
        LibraryFixture::SetUp();
        writeLibrarySources();
        m_files.setDirectory(folder());
    }

    // Ends in "/" so that file names can be appended directly.
    std::string folder() const { return (m_root / "project").string() + "/"; }
    std::string inProject(const std::string& name) const { return folder() + name; }
    std::string inSrc(const std::string& name) const { return installFolder("src") + name; }

    FileList m_files;
};

TEST_F(LibrarySourcesTest, SourceListPiecesLoseTheirSeparators) {
    std::vector<std::string> sources{"old"};
    // The result replaces "old". CPU1 lists its own start file before the common one.
    getLibrarySourceFiles(sources, "CPU1");
    EXPECT_EQ(sources, (std::vector<std::string>{inSrc("cpu1/start.asm"), inSrc("common/init.c")}));
    getLibrarySourceFiles(sources, "CPU2"); // no key of its own
    EXPECT_EQ(sources, std::vector<std::string>{inSrc("common/init.c")});
}

TEST_F(LibrarySourcesTest, SourcesGoIntoTheFolderAndTheListTheyAreGiven) {
    // No folder: not known, nothing is done.
    copyLibrarySources(m_files, "", "CPU1");
    EXPECT_TRUE(projectFolder().empty());
    EXPECT_EQ(m_files.size(), 0u);

    copyLibrarySources(m_files, folder(), "CPU1");
    EXPECT_EQ(projectFolder(), (std::vector<std::string>{"init.c", "start.asm"}));
    EXPECT_EQ(m_files.getFile(inProject("init.c")).getFilterKey(), kLibrarySourceFilterKey);
    EXPECT_EQ(m_files.getFile(inProject("start.asm")).getFilterKey(), kLibrarySourceFilterKey);
    EXPECT_EQ(m_files.size(), 2u);

    // Removal takes the entries out of the list but leaves the copied files on disk.
    removeLibrarySources(m_files, folder(), "CPU1");
    EXPECT_EQ(m_files.size(), 0u);
    EXPECT_EQ(projectFolder(), (std::vector<std::string>{"init.c", "start.asm"}));
    EXPECT_TRUE(m_posted.lines.empty());
}
