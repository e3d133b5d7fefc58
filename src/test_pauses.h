// Named pause points of the file layer, in test builds only: the race tests
// stop a run there, change the folder under it, and let it go on (or make
// that step fail). Other builds have none and never look at the settings.
#pragma once

#include <string_view>

namespace listitem::files::test_pauses {

#ifdef LIST_ITEM_TEST_PAUSES

// With LIST_ITEM_PAUSE_FD naming an open socket, writes "<point> <name>\n"
// there and waits for the answer line: "go", "fail <errno>" to make the
// step fail with that error, or "oom" to make it run out of memory (it
// throws std::bad_alloc). Returns 0 or that error.
int at(std::string_view point, std::string_view name);

#else

constexpr int at(std::string_view /*point*/, std::string_view /*name*/) { return 0; }

#endif

}  // namespace listitem::files::test_pauses
