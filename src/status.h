// The result of a step that may fail: nothing when it went well, or why it
// did not, in words fit to show the user.
#pragma once

#include <string>
#include <utility>

namespace listitem {

class [[nodiscard]] Status {
public:
    Status() = default;  // it went well
    static Status failure(std::string why) {
        Status status;
        status.failed_ = true;
        status.why_ = std::move(why);
        return status;
    }

    bool ok() const { return !failed_; }
    // Empty when ok().
    const std::string& why() const { return why_; }

private:
    bool failed_ = false;
    std::string why_;
};

}  // namespace listitem
