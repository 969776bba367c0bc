/*
 * Saves a project whose single source includes a header, closes it and loads it again through the
 * registry. Loading runs the dependency scan, so the header comes back as an external entry
 * included once, without the file list being marked modified.
 */
#include "tests/project/ProjectFixture.h"

#include "project/Project.h"
#include "project/ProjectRegistry.h"
#include "project/model/FileList.h"

using ProjectLoadScanTest = ProjectFixture;

TEST_F(ProjectLoadScanTest, LoadingAProjectFindsTheFilesItsSourcesInclude) {
    ProjectRegistry registry;
    const std::string document = projectPath("scan.kvrproj");
    Project* created = registry.createProject(document, kProjectTypeExecutable, "CPU1", false);
    ASSERT_NE(created, nullptr);
    writeFile(projectPath("main.c"), "#include \"main.h\"\n");
    // An empty header is enough; only the include line in main.c matters to the scan.
    writeFile(projectPath("main.h"), "");
    ASSERT_TRUE(created->getFileList()->addFile(FileEntryHandle(projectPath("main.c"))));
    ASSERT_TRUE(created->save());
    registry.closeProject(document);

    Project* loaded = registry.loadProject(document, false);
    ASSERT_NE(loaded, nullptr);
    FileEntryHandle header = loaded->getFileList()->getFile(projectPath("main.h"));
    ASSERT_TRUE(header.isValid());
    EXPECT_TRUE(header.isExternal());
    EXPECT_EQ(header.getIncludeCount(), 1);
    EXPECT_FALSE(loaded->getFileList()->isModified());
    registry.closeAllProjects();
}
