// Standard descriptors closed at the start, opened on /dev/null and
// remembered.
#include "standard_streams.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace listitem::standard_streams {

namespace {

bool closed[3] = {false, false, false};

}  // namespace

#ifndef _WIN32

void open_closed() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        closed[fd] = true;
        // The lowest free number is this one; where /dev/null is missing
        // (a bare chroot), an open of the root folder holds the number, and
        // reads and writes fail there as on a closed descriptor.
        int held = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (held < 0) held = ::open("/", O_PATH);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

#else

void open_closed() {}

#endif

bool closed_at_start(int fd) { return fd >= 0 && fd <= 2 && closed[fd]; }

}  // namespace listitem::standard_streams
