/*
 * Checks how updateCpuDefines rewrites the Compiler and Assembler define lists for a cpu, using
 * the families in the fixture's target description. Each row builds a Debug configuration holding
 * only those two tools, sets both lists, runs the update and compares the results.
 */
#include "tests/project/ProjectFixture.h"

#include "project/ProjectConfigurator.h"
#include "project/model/Configuration.h"

using CpuDefinesTest = ProjectFixture;

TEST_F(CpuDefinesTest, NoBareUnderscoreAndNoRepeatedCpuItem) {
    // With "CPU1", "_cpu1,_X,_CPU1" keeps its first item respelled as "_CPU1", drops the repeat
    // and gains the family "_FAM". "NOFAMILY" still gets its own define. An empty cpu adds
    // nothing, not a bare "_".
    const struct {
        const char* cpu;
        const char* compiler;
        const char* assembler;
        const char* compilerAfter;
        const char* assemblerAfter;
    } cases[] = {
        {"", "_X", "", "_X", ""},                         // no cpu, no family
        {"NOFAMILY", "", "", "_NOFAMILY", "_NOFAMILY=1"}, // no family
        {"CPU1", "_cpu1,_X,_CPU1", "_CPU1=1,_cpu1=1", "_CPU1,_X,_FAM", "_CPU1=1,_FAM=1"},
        {"CPU1", "_fam,_FAM,_CPU1", "", "_FAM,_CPU1", "_CPU1=1,_FAM=1"},
    };
    for (const auto& c : cases) {
        Configuration configuration("Debug");
        for (const char* toolName : {"Compiler", "Assembler"}) {
            Tool tool(toolName);
            tool.getOptionList()->add(Option("define", OptionString, ChangeCompile));
            configuration.getToolList()->add(tool);
        }
        configuration.setOptionValue("Compiler", "define", c.compiler);
        configuration.setOptionValue("Assembler", "define", c.assembler);
        ProjectConfigurator().updateCpuDefines(configuration, c.cpu);
        std::string compiler;
        std::string assembler;
        configuration.getOptionValue("Compiler", "define", compiler);
        configuration.getOptionValue("Assembler", "define", assembler);
        EXPECT_EQ(compiler, c.compilerAfter) << c.cpu << " " << c.compiler;
        EXPECT_EQ(assembler, c.assemblerAfter) << c.cpu << " " << c.assembler;
    }
}
