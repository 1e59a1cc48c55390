#include "platform/Exception.h"

#include <gtest/gtest.h>

TEST(Exception, CarriesItsMessage) {
  try {
    throw platform::EStreamError("Stream read error");
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.Message(), "Stream read error");
  }
}
