// The main of every test program: GoogleMock's own (it reads GoogleTest's
// flags and GoogleMock's, such as --gtest_filter and --gmock_verbose), except
// for the name of a report asked for as a folder (GTEST_OUTPUT=xml:DIR/, as
// scripts/test asks). GoogleTest names it after the program, so two CTest
// tests that run one program at the same time (a GUI program and its run
// without a display) would write one file and the last to end would hide the
// other. The report is named after the CTest test instead (QUELORA_TEST_NAME,
// set by quelora_gtest_run), which is unique in a tree.
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// "xml:DIR/" and "NAME" -> "xml:DIR/NAME.xml"; any other setting unchanged.
std::string reportNamedAfterTest(const std::string& output, const char* testName)
{
    const std::string::size_type colon = output.find(':');
    if (testName == nullptr || *testName == '\0' || colon == std::string::npos || output.back() != '/')
        return output;
    return output + testName + "." + output.substr(0, colon);
}

} // namespace

int main(int argc, char** argv)
{
    // Before InitGoogleMock, which makes the report's writer: a --gtest_output
    // on the command line still wins.
    GTEST_FLAG_SET(output, reportNamedAfterTest(GTEST_FLAG_GET(output), std::getenv("QUELORA_TEST_NAME")));
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
