#include "cues/CueColor.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(CueColor, Placeholder) { EXPECT_TRUE(CueColor::redColor()); }
