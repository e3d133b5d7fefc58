// getline-list KIND GRADE INPUT OUTPUT: the line rules as a plain getline
// loop, the yardstick a careful hand-written program sets: each line read
// with getline, its line end dropped, and classify_line (the rule the
// tests hold the tool to) deciding it; the text of every line of KIND (two
// letters, such as "we") and GRADE (0 every grade, 1 to 6), or an empty
// entry for a short line, written with CR LF.
#include <stdio.h>  // getline is POSIX
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "classify.h"
#include "items.h"

int main(int argc, char** argv) {
    if (argc != 5 || strlen(argv[1]) != 2) {
        fprintf(stderr, "usage: getline-list KIND GRADE INPUT OUTPUT\n");
        return 2;
    }
    const listitem::Kind* kind = nullptr;
    for (const listitem::Kind& k : listitem::kinds)
        if (k.code == argv[1]) kind = &k;
    const auto filter = static_cast<listitem::Grade>(atoi(argv[2]));
    FILE* in = fopen(argv[3], "rb");
    FILE* out = fopen(argv[4], "wb");
    if (in == nullptr || out == nullptr) {
        perror("getline-list");
        return 1;
    }
    char* line = nullptr;
    size_t room = 0;
    ssize_t got;
    listitem::Grade grade = listitem::Grade::all;
    while ((got = getline(&line, &room, in)) >= 0) {
        auto n = static_cast<size_t>(got);
        if (n > 0 && line[n - 1] == '\n') {
            --n;
            if (n > 0 && line[n - 1] == '\r') --n;
        }
        const listitem::Classified result = listitem::classify_line(std::string_view(line, n), kind, filter, grade);
        if (result.outcome == listitem::Outcome::rejected) continue;
        fwrite(result.text.data(), 1, result.text.size(), out);
        fwrite(listitem::list_line_end.data(), 1, listitem::list_line_end.size(), out);
    }
    free(line);
    return ferror(in) || fclose(out) != 0 ? 1 : 0;
}
