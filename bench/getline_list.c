/* getline-list KIND GRADE INPUT OUTPUT: the line rules as a plain C loop,
 * the yardstick a careful hand-written program sets: each line read with
 * getline, its line end dropped, its first grade key setting the current
 * grade, and the text from column 11 to the first "]" of every line of
 * KIND (two letters, such as "we") and GRADE (0 every grade, 1 to 6) written
 * with CR LF; a line shorter than 12 bytes gives an empty entry. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int grade_for(char letter) {
    const char* letters = "ndcbas";
    const char* at = letter != '\0' ? strchr(letters, letter) : NULL;
    return at != NULL ? (int)(at - letters) + 1 : 0;
}

int main(int argc, char** argv) {
    if (argc != 5 || strlen(argv[1]) != 2) {
        fprintf(stderr, "usage: getline-list KIND GRADE INPUT OUTPUT\n");
        return 2;
    }
    const char* kind = argv[1];
    const int filter = atoi(argv[2]);
    FILE* in = fopen(argv[3], "rb");
    FILE* out = fopen(argv[4], "wb");
    if (in == NULL || out == NULL) {
        perror("getline-list");
        return 1;
    }
    char* line = NULL;
    size_t room = 0;
    ssize_t got;
    int grade = 0;
    while ((got = getline(&line, &room, in)) >= 0) {
        size_t n = (size_t)got;
        if (n > 0 && line[n - 1] == '\n') {
            --n;
            if (n > 0 && line[n - 1] == '\r') --n;
        }
        for (size_t p = 0; p + 12 < n; ++p) {
            if (line[p] == 'c' && line[p + 1] == 'r' && line[p + 8] == 't' && line[p + 12] == '=') {
                int value = p + 13 < n ? grade_for(line[p + 13]) : 0;
                if (value != 0) grade = value;
                break;
            }
        }
        if (n < 12) {
            fputs("\r\n", out);
        } else if (n > 12 && line[11] == kind[0] && line[12] == kind[1] &&
                   (filter == 0 || grade == filter)) {
            const char* close = memchr(line + 11, ']', n - 11);
            size_t end = close != NULL ? (size_t)(close - line) + 1 : n;
            fwrite(line + 11, 1, end - 11, out);
            fputs("\r\n", out);
        }
    }
    free(line);
    return ferror(in) || fclose(out) != 0 ? 1 : 0;
}
