// run-job INPUT KIND:GRADE...: one run of the extraction writing the list
// of every KIND (menu number) with its grade filter beside INPUT, from one
// read, as a command line asking for several kinds does.
#include <cstdio>
#include <string>
#include <vector>

#include "extract.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run-job INPUT [KIND:GRADE]...\n");
        return 2;
    }
    const std::string input = argv[1];
    std::vector<listitem::ListRequest> lists;
    for (int i = 2; i < argc; ++i) {
        int kind = 0;
        int grade = 0;
        const listitem::Kind* found = nullptr;
        if (std::sscanf(argv[i], "%d:%d", &kind, &grade) != 2 ||
            (found = listitem::kind_for_answer(kind)) == nullptr) {
            std::fprintf(stderr, "run-job: not KIND:GRADE: %s\n", argv[i]);
            return 2;
        }
        lists.push_back({found, static_cast<listitem::Grade>(grade),
                         listitem::list_path_beside(input, *found)});
    }
    const listitem::RunResult run = listitem::run_extraction(input, lists);
    if (!run.status.ok()) {
        std::fprintf(stderr, "%s\n", run.status.why().c_str());
        return 1;
    }
    return 0;
}
