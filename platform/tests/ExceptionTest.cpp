/*
 * Checks that an EStreamError caught as Exception keeps its message.
 */
#include <gtest/gtest.h>

#include "platform/Exception.h"

TEST(Exception, CarriesItsMessage) {
  try {
    throw platform::EStreamError("Stream read error");
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.Message(), "Stream read error");
  }
}
