#include <gtest/gtest.h>

#include "app/report.h"
#include "link/serial/comm.h"

namespace {

TEST(UncaughtReport, ShowsKindModuleOffsetAndMessageInCrLfLines) {
  const serial::ECommError error("Error accessing specified device", 2, nullptr);
  EXPECT_EQ(app::FormatUncaughtReport("ECommError", "tablica", 0x1A2B, error.Message()),
            "Exception ECommError in module tablica at 00001A2B.\r\n"
            "Error accessing specified device (Error: 2) .\r\n"
            "\r\n");
}

TEST(UncaughtReport, AddsNoSecondFullStopAndNoneToAnEmptyMessage) {
  EXPECT_EQ(app::FormatUncaughtReport("EOutOfMemory", "tablica.exe", 0, "Out of memory."),
            "Exception EOutOfMemory in module tablica.exe at 00000000.\r\nOut of memory.\r\n\r\n");
  EXPECT_EQ(app::FormatUncaughtReport("Exception", "m", 0xFFFFFFFF, ""),
            "Exception Exception in module m at FFFFFFFF.\r\n\r\n\r\n");
}

TEST(ECommError, CarriesItsCodeAndTheSuffixWithBlanks) {
  const serial::ECommError error("Invalid device handle, access denied", -1, nullptr);
  EXPECT_EQ(error.Message(), "Invalid device handle, access denied (Error: -1) ");
  EXPECT_EQ(error.Code(), -1);
}

}  // namespace
