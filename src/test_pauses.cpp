// The test builds' pause points: one line out, one line back, on a socket
// the tests hand to the tool.
#include "test_pauses.h"

#ifdef LIST_ITEM_TEST_PAUSES

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

namespace listitem::files::test_pauses {

int at(std::string_view point, std::string_view name) {
    const char* setting = std::getenv("LIST_ITEM_PAUSE_FD");
    if (setting == nullptr || *setting == '\0') return 0;
    int fd = std::atoi(setting);
    std::string line = std::string(point) + " " + std::string(name) + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 0;
    std::string answer;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
    if (answer.rfind("fail ", 0) == 0) return std::atoi(answer.c_str() + 5);
    if (answer == "oom") throw std::bad_alloc();
    return 0;
}

}  // namespace listitem::files::test_pauses

#endif
