// Runs the fuzz target without libFuzzer: over the files named on the
// command line, then over inputs made from a fixed seed, so the ordinary
// test run exercises it with any compiler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "itemgen.h"
#include "utf16_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        auto each = [&](const std::filesystem::path& file) {
            std::ifstream in(file, std::ios::binary);
            run({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
            ++files;
        };
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) each(entry.path());
        } else {
            each(path);
        }
    }

    // Inputs made of the pieces the line rules look at, so keys and kinds
    // do occur, now and then behind a UTF-8 mark.
    std::mt19937 random(2026);
    const int rounds = 5000;
    for (int round = 0; round < rounds; ++round) {
        std::string input(2, '\0');
        input[0] = static_cast<char>(random());
        input[1] = static_cast<char>(random());
        if (random() % 8 == 0) input += "\xef\xbb\xbf";
        input += itemgen::rule_pieces(random(), random() % 300);
        run(input);
    }
    // Such pieces as UTF-16 of either byte order (the first byte's top
    // bits ask for the mark), with surrogates, paired or not, among them.
    const std::u16string units[] = {u"\xD83D\xDE00", u"\xD800", u"\xDC00", u"\xE9", u"\xFEFF",
                                    u"\x20AC", std::u16string(1, u'\0')};
    for (int round = 0; round < rounds; ++round) {
        const bool big = random() % 2 != 0;
        std::string input(2, '\0');
        input[0] = static_cast<char>((big ? 0xC0 : 0x80) | random() % 7);
        input[1] = static_cast<char>(random());
        std::u16string text = testing_support::widened(itemgen::rule_pieces(random(), random() % 300));
        for (std::size_t count = random() % 8; count > 0 && !text.empty(); --count)
            text.insert(random() % text.size(), units[random() % std::size(units)]);
        input += testing_support::utf16_bytes(text, big);
        if (random() % 4 == 0) input += static_cast<char>(random());
        run(input);
    }
    // Text without a mark, where the NULs of the first block decide: UTF-16
    // of either order with characters whose low byte is NUL (U+4E00) among
    // its units, and 8-bit text with NULs put in here and there, either
    // side, in runs or alone, in a first block short or long.
    for (int round = 0; round < rounds; ++round) {
        std::string input(2, '\0');
        input[0] = static_cast<char>(random() % 7);  // no mark asked for
        input[1] = static_cast<char>(random());
        std::string text = itemgen::rule_pieces(random(), random() % (round % 8 == 0 ? 3000 : 300));
        if (round % 3 == 0) {
            std::u16string units = testing_support::widened(text);
            for (std::size_t count = random() % 40; count > 0 && !units.empty(); --count)
                units.insert(random() % units.size(), 1, static_cast<char16_t>(u'\x4E00' + random() % 3 * 0x100));
            input += testing_support::utf16_bytes(units, random() % 2 != 0);
        } else {
            for (std::size_t count = random() % 6; count > 0 && !text.empty(); --count)
                text.insert(random() % text.size(), 1 + random() % (round % 5 ? 2 : 600), '\0');
            input += text;
        }
        run(input);
    }
    std::printf("%zu files and %d generated inputs passed\n", files, 3 * rounds);
    return 0;
}
