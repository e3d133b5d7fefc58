// A Status as gtest sees it: ASSERT_TRUE(ok(status)) prints why it failed.
#pragma once

#include <gtest/gtest.h>

#include "status.h"

namespace testing_support {

inline ::testing::AssertionResult ok(const listitem::Status& status) {
    if (status.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << status.why();
}

}  // namespace testing_support
