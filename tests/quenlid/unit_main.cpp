// The core prints Japanese lines, so the unit tests run in a UTF-8 locale
// whatever the environment says.
#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
