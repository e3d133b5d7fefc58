// A Status as a test assertion: a failure shows the reason it carries.
#pragma once

#include <gtest/gtest.h>

#include "status.h"

namespace testing_support {

inline ::testing::AssertionResult succeeded(const listitem::Status& status) {
    if (status.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << status.why();
}

}  // namespace testing_support
