// The public header from a C translation unit.
#include <gtest/gtest.h>

extern "C" int zk_c_interface_function_count(void);
extern "C" int zk_c_interface_roundtrip(void);

TEST(CInterface, EveryDeclaredFunctionLinksFromC)
{
    EXPECT_EQ(zk_c_interface_function_count(), 69);
    EXPECT_EQ(zk_c_interface_roundtrip(), 7);
}
