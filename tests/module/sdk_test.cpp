/*
 * Pins the byte order of LWID_: 'F', 0x46, lands in the highest byte.
 */
#include <gtest/gtest.h>

#include "lwsdk.h"

TEST(Sdk, BlockIdentifiersPackFirstCharacterHigh) {
    EXPECT_EQ(LWID_('F', 'L', 'A', 'G'), 0x464C4147u);
}
